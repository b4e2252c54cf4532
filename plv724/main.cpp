// PLV724: writes the firmware of a QT-418 radio's main unit. One instance per user.
#include <QApplication>
#include <cstdlib>

#include "platform/ProtocolTrace.h"
#include "plv724/app/Strings.h"
#include "plv724/radio/U_Radio.h"
#include "plv724/ui/Accessibility.h"
#include "plv724/ui/Fonts.h"
#include "plv724/ui/SingleInstance.h"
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

    // A support trace of the line when QT418_TRACE names a file. It is opened (for appending)
    // at the first WRITE, once the firmware and key files are known, and never over one of
    // them; a trace that cannot be written is said on standard error and changes nothing
    // else. Made before the window: it outlives it.
    platform::ProtocolTrace trace;
    if (const char* path = std::getenv("QT418_TRACE"); path != nullptr && *path != '\0') {
        trace.reportFailuresTo(stderr, "PLV724");
        trace.openLater(path);
    }

    TfrmMain frmMain;
    if (trace.isOpen()) frmMain.Radio().SetTrace(&trace);
    frmMain.show();
    return QApplication::exec();
}
