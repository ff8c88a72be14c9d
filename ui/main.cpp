// The program entry: the application titled "Quelmoray", its one window Fvms, the event
// loop; when the loop ends the window is destroyed (its destroy handler runs) and the
// program ends.
#include <QApplication>

#include "ui/icon.h"
#include "ui/window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The application name titles the error box.
  QApplication::setApplicationName(QStringLiteral("Quelmoray"));
  QApplication::setWindowIcon(ProgramIcon());

  Fvms = new TFvms;
  Fvms->show();
  const int status = QApplication::exec();
  delete Fvms;
  Fvms = nullptr;
  return status;
}
