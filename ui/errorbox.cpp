/*
 * Routes each error message through the replaceable ErrorBox pointer, which starts as CriticalBox.
 */
#include "ui/errorbox.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "platform/errors.h"
#include "ui/ansi.h"
#include "ui/window.h"

TErrorBox ErrorBox = CriticalBox;

void CriticalBox(const QString& text) {
  // A hidden window is passed over, leaving the box parentless.
  QWidget* parent = (Fvms != nullptr && Fvms->isVisible()) ? Fvms : nullptr;
  QMessageBox::critical(parent, QCoreApplication::applicationName(), text);
}

void ShowError(const std::string& message) { ErrorBox(FromAnsi(WithFullStop(message))); }
