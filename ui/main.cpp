// The program entry. Lib starts first (the program's path, base name and version texts);
// then the application titled "Quelmoray", its one window Fvms, the event loop. When the loop
// ends the window is destroyed (its destroy handler writes the settings), and Lib ends last.
#include <QApplication>

#include "lib/appinfo.h"
#include "platform/outdir.h"
#include <QTimer>

#include "ui/browse.h"
#include "ui/icon.h"
#include "ui/window.h"

int main(int argc, char** argv) {
  PinLocalZone();
  const TLibScope lib;
  int status = 0;
  {
    QApplication app(argc, argv);
    // The application name titles the error box.
    QApplication::setApplicationName(QStringLiteral("Quelmoray"));
    QApplication::setWindowIcon(ProgramIcon());

    Fvms = new TFvms;
    // An image named on the command line (a file manager's "Open with") opens in the browse
    // window alone; the classic window is made all the same (the settings are its), unshown.
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1) {
      auto* browse = new TBrowseWindow;
      browse->show();
      QTimer::singleShot(0, browse, [browse, image = arguments.at(1)] { browse->Open(image); });
    } else {
      Fvms->show();
    }
    status = QApplication::exec();
    delete Fvms;
    Fvms = nullptr;
  }
  return status;
}
