// The settings store of a window test. Every window test program keeps its settings in a
// temporary folder of its own, made before main() runs and removed when the program ends:
// XDG_CONFIG_HOME points there, so a test never reads or writes the user's real settings and
// every run starts from an empty store, also when the program is started by hand.
#pragma once

#include <QString>

// The folder XDG_CONFIG_HOME names for this program.
QString StoreFolder();

// Removes everything in the store's folder: the next window starts as on a first run.
void ClearStore();
