// One running PLV724 per user. On Windows it is the named mutex "PLV-724". Elsewhere a lock
// file stands in for it, locked with flock(), which the kernel drops when the holder dies, so
// a crashed or killed instance never keeps the next one out. A later start asks the holder,
// through a local socket beside the lock (on Windows a named event), to bring its window
// forward, as desktop programs do, and then ends.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QWinEventNotifier;

namespace ui {

class TSingleInstance {
public:
    // path: the lock file; DefaultLockPath() in the program, a private one in tests.
    explicit TSingleInstance(const QString& path);
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // False while another live instance holds the lock; otherwise true, and this process
    // holds it until destroyed (unless the lock file cannot be made at all). A symbolic link
    // in the lock file's place is removed, never followed.
    bool TryAcquire();

    // "PLV-724.lock" in a folder only this user can write: $XDG_RUNTIME_DIR, else a 0700
    // folder of the user's own in the temporary folder, else in the user's cache folder.
    // A folder that is a symbolic link or belongs to someone else is passed over. Empty when
    // no such folder can be had.
    static QString DefaultLockPath();

    // The holder (after TryAcquire) listens for later starts: showRequested runs on this
    // thread's event loop with the token the later start brought from its launcher (empty if
    // none). False when this process holds no lock or there is no socket to listen on.
    bool Listen(std::function<void(const QByteArray& token)> showRequested);

    // A later start: asks the holder of the lock at path to show its window, passing token.
    // Waits up to timeoutMs for a holder that is still starting. False when no holder answered.
    static bool AskHolderToShow(const QString& path, const QByteArray& token, int timeoutMs);

    // The local socket's name for the lock at path.
    static QString ServerName(const QString& path);

private:
    QString FPath;
#ifdef _WIN32
    void* FMutex = nullptr;      // the mutex's HANDLE, held for the whole run
    void* FShowEvent = nullptr;  // the named event a later start sets
    std::unique_ptr<QWinEventNotifier> FShowNotifier;
#else
    std::unique_ptr<QLocalServer> FServer;
    int FFd = -1;
#endif
};

}  // namespace ui
