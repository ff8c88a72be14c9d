// The settings store of a window test. Every window test program keeps its settings in a
// temporary folder of its own, made before main() runs and removed when the program ends:
// XDG_CONFIG_HOME points there, so a test never reads or writes the user's real settings and
// every run starts from an empty store, also when the program is started by hand.
#pragma once

#include <QString>
#include <memory>

#include "lib/appinfo.h"

// The folder XDG_CONFIG_HOME names for this program.
QString StoreFolder();

// Removes everything in the store's folder: the next window starts as on a first run.
void ClearStore();

// The program's own version texts, as Lib start-up reads them from the running program (each
// window test program carries the version block).
std::unique_ptr<TAppInfo> OwnInfo();
