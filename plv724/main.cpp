// PLV724: writes the firmware of a QT-418 radio's main unit. One instance per user.
//   PLV724                 works in the current directory
//   PLV724 --last-folder   (the menu entry) works in the folder chosen last with Browse, or in
//                          the home folder the first time
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/ProtocolTrace.h"
#include "plv724/radio/U_Radio.h"
#include "plv724/ui/Accessibility.h"
#include "plv724/ui/Fonts.h"
#include "plv724/ui/LastFolder.h"
#include "plv724/ui/SingleInstance.h"
#include "plv724/ui/Strings.h"
#include "plv724/ui/VersionInfo.h"
#include "plv724/ui/fw.h"

namespace {

constexpr char kLastFolderOption[] = "--last-folder";
// How long a second start waits for a first one that is still starting.
constexpr int kAskTimeoutMs = 10000;

bool HasOption(int argc, char* argv[], const char* option) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0)
            return true;
    }
    return false;
}

// The token the launcher gave this start to activate a window with (Wayland, then X11).
QByteArray ActivationToken() {
    QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (token.isEmpty())
        token = qgetenv("DESKTOP_STARTUP_ID");
    return token;
}

// The settings file's name as the window will form it, or empty when the version block
// cannot give it.
QString SettingsFileName() {
    try {
        std::string name;
        ui::GetVersionInfo(ui::kVersionProductName, name);
        if (!name.empty())
            name.pop_back();
        return QString::fromStdString(name + ui::kSettingsExtension);
    } catch (const std::exception&) {
        return {};
    }
}

// A second start asked for the window: shown, restored, raised and activated, with the
// second start's token where the window system needs one to let a window come forward.
void BringForward(QWidget& window, const QByteArray& token) {
    if (!token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token);
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
    // An open dialog stays in front of its window.
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != &window) {
        modal->raise();
        modal->activateWindow();
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before anything is shown: a second start brings the first one's window forward and ends.
    const QString lockPath = ui::TSingleInstance::DefaultLockPath();
    ui::TSingleInstance instance(lockPath);
    if (!instance.TryAcquire()) {
        ui::TSingleInstance::AskHolderToShow(lockPath, ActivationToken(), kAskTimeoutMs);
        return 0;
    }

    const bool fromMenu = HasOption(argc, argv, kLastFolderOption);
    QApplication app(argc, argv);
    // The window class, which docks match against the menu entry's StartupWMClass.
    QApplication::setApplicationName(QStringLiteral("PLV724"));
    // The desktop groups the window under its menu entry.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(ui::kDesktopFileName));
    QApplication::setWindowIcon(ui::ProgramIcon());
    ui::RegisterCompatibleFonts();

    // A start from the menu has no folder of its own: it begins where the user worked last.
    // It leaves no settings file behind where it found none; choosing a port writes one.
    QString startSettings;
    if (fromMenu && QDir::setCurrent(ui::MenuStartFolder())) {
        const QString name = SettingsFileName();
        if (!name.isEmpty() && !QFileInfo::exists(name))
            startSettings = QDir::current().absoluteFilePath(name);
    }

    // A support trace of the line when QT418_TRACE names a file; a trace that cannot be
    // created records nothing and changes nothing else. Made before the window: it outlives it.
    platform::ProtocolTrace trace;
    if (const char* path = std::getenv("QT418_TRACE"); path != nullptr && *path != '\0') {
        trace.open(path);
    }

    TfrmMain frmMain;
    if (!startSettings.isEmpty())
        QFile::remove(startSettings);  // written by the port probe
    if (trace.isOpen())
        frmMain.Radio().SetTrace(&trace);
    frmMain.FolderChosen = [](const QString& folder) { ui::SaveLastFolder(folder); };
    instance.Listen([&frmMain](const QByteArray& token) { BringForward(frmMain, token); });
    frmMain.show();
    return QApplication::exec();
}
