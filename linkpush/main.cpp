// Linkpush: sends a .out file to the radio's DSP unit.
#include <QApplication>
#include <cstdlib>

#include "linkpush/UpdaterDlg.h"
#include "platform/ProtocolTrace.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The desktop groups the window under its menu entry; boxes carry the program's icon.
    QGuiApplication::setDesktopFileName(linkpush::kDesktopFileName);
    QApplication::setWindowIcon(linkpush::ProgramIcon());
    // A support trace of the line when QT418_TRACE names a file: opened (for appending) when a
    // chosen file has been loaded, never over it; a trace that cannot be written is said on
    // standard error and changes nothing else.
    platform::ProtocolTrace trace;
    if (const char* path = std::getenv("QT418_TRACE"); path != nullptr && *path != '\0') {
        trace.reportFailuresTo(stderr, "Linkpush");
        trace.openLater(path);
    }
    linkpush::CUpdaterDlg dialog(nullptr, platform::createSerialPort, {},
                                 trace.isOpen() ? &trace : nullptr);
    dialog.exec();
    // The dialog's result does not matter: End and the close box both just end the program.
    return 0;
}
