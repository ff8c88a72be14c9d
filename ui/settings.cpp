// The window's create and destroy handlers: the caption, and the settings kept between runs.
#include "ui/window.h"

void TFvms::FormCreate() { setWindowTitle(QStringLiteral("Quelmoray")); }

void TFvms::FormDestroy() {}
