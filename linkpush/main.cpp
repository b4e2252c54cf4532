// Linkpush: sends a .out file to the radio's DSP unit.
#include <QApplication>

#include "linkpush/UpdaterDlg.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The desktop groups the window under its menu entry; boxes carry the program's icon.
    QGuiApplication::setDesktopFileName(linkpush::kDesktopFileName);
    QApplication::setWindowIcon(linkpush::ProgramIcon());
    linkpush::CUpdaterDlg dialog;
    dialog.exec();
    // The dialog's result does not matter: End and the close box both just end the program.
    return 0;
}
