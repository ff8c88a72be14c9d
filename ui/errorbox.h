// The standard error box: an error that ends an operation or a handler is shown here.
#pragma once

#include <QString>
#include <string>

// Shows text, ready for display, in the error box. It is a replaceable function so that
// tests can see the text without a modal box waiting; the default is CriticalBox.
using TErrorBox = void (*)(const QString& text);
extern TErrorBox ErrorBox;

// A modal critical message box with one OK button, titled with the application name
// ("Quelmoray"), over the main window while it is shown.
void CriticalBox(const QString& text);

// Shows an error message (Windows-1252 bytes) in the error box, with the full stop added
// by WithFullStop.
void ShowError(const std::string& message);
