// PLV724: writes the firmware of a QT-418 radio's main unit. One instance per user.
#include <QApplication>

#include "plv724/ui/Accessibility.h"
#include "plv724/ui/Fonts.h"
#include "plv724/ui/SingleInstance.h"
#include "plv724/ui/Strings.h"
#include "plv724/ui/fw.h"

int main(int argc, char* argv[]) {
    // Before anything is shown: a second start ends silently.
    ui::TSingleInstance instance(ui::TSingleInstance::DefaultLockPath());
    if (!instance.TryAcquire()) return 0;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(ui::kApplicationTitle));
    // The desktop groups the window under its menu entry.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(ui::kDesktopFileName));
    QApplication::setWindowIcon(ui::ProgramIcon());
    ui::RegisterCompatibleFonts();

    TfrmMain frmMain;
    frmMain.show();
    return QApplication::exec();
}
