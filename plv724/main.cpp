// PLV724: writes the firmware of a QT-418 radio's main unit. One instance per user.
//   PLV724                 works in the current directory
//   PLV724 --last-folder   (the menu entry) works in the folder chosen last with Browse, or in
//                          the home folder the first time
#include <QApplication>
#include <QDir>
#include <cstdlib>
#include <cstring>

#include "platform/ProtocolTrace.h"
#include "plv724/app/Strings.h"
#include "plv724/radio/U_Radio.h"
#include "plv724/ui/Accessibility.h"
#include "plv724/ui/Fonts.h"
#include "plv724/ui/LastFolder.h"
#include "plv724/ui/SingleInstance.h"
#include "plv724/ui/fw.h"

#ifdef QT418_HAVE_XCB
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <memory>
#endif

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

#ifdef QT418_HAVE_XCB
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    const auto reply = std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)>(
        xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// On X11 the window's own activation carries the time of the program's last event, older than
// the user's start of the second copy, so window managers and the server may refuse it. The
// user asked for the window just now: a window manager is asked as a pager asks for the user
// (source 2); without one, the focus is set at the server's current time.
void ActivateOnX11(QWidget& window) {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // The interface can be there without a connection (the offscreen platform).
    xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
    if (c == nullptr)
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t wmCheck = Atom(c, "_NET_SUPPORTING_WM_CHECK");
    const auto property = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>(
        xcb_get_property_reply(
            c, xcb_get_property(c, 0, screen->root, wmCheck, XCB_ATOM_WINDOW, 0, 1), nullptr),
        &std::free);
    if (property && xcb_get_property_value_length(property.get()) > 0) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = Atom(c, "_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 2;  // a pager, acting for the user
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    } else {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
    }
    xcb_flush(c);
}
#endif

// A second start asked for the window: shown, restored, raised and activated, with the
// second start's token where the window system needs one to let a window come forward.
void BringForward(QWidget& window, const QByteArray& token) {
    if (!token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token);
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
#ifdef QT418_HAVE_XCB
    ActivateOnX11(window);
#endif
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
    const bool inLastFolder = fromMenu && QDir::setCurrent(ui::MenuStartFolder());

    // A support trace of the line when QT418_TRACE names a file. It is opened (for appending)
    // at the first WRITE, once the firmware and key files are known, and never over one of
    // them; a trace that cannot be written is said on standard error and changes nothing
    // else. Made before the window: it outlives it.
    platform::ProtocolTrace trace;
    if (const char* path = std::getenv("QT418_TRACE"); path != nullptr && *path != '\0') {
        trace.reportFailuresTo(stderr, "PLV724");
        trace.openLater(path);
    }

    TfrmMain frmMain(nullptr, inLastFolder ? app::ProbedPort::InMemoryOnly : app::ProbedPort::Save);
    if (trace.isOpen())
        frmMain.Radio().SetTrace(&trace);
    frmMain.FolderChosen = [](const QString& folder) { ui::SaveLastFolder(folder); };
    instance.Listen([&frmMain](const QByteArray& token) { BringForward(frmMain, token); });
    frmMain.show();
    return QApplication::exec();
}
