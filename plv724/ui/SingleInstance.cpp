#include "plv724/ui/SingleInstance.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include "plv724/app/Strings.h"

#ifdef _WIN32
#include <windows.h>

#include <QWinEventNotifier>
#include <string>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#endif

namespace ui {

namespace {

QString LockFileName() {
    return QString::fromLatin1(app::kSingleInstanceName) + QStringLiteral(".lock");
}

#ifndef _WIN32
// A request is one short line, the token; a longer one is dropped, an odd token not passed on.
constexpr qsizetype kMaxRequest = 512;

// A real folder (not a link to one) of this user that nobody else may write to. When create
// is set, a missing folder is made with mode 0700 first.
bool IsPrivateFolder(const QString& folder, bool create) {
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return false;
    const QByteArray path = QFile::encodeName(folder);
    if (create && ::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return true;
    // Our own folder made with a loose umask: only its owner can change that.
    return create && ::chmod(path.constData(), 0700) == 0;
}
#endif

}  // namespace

TSingleInstance::TSingleInstance(const QString& path) : FPath(path) {}

TSingleInstance::~TSingleInstance() {
#ifdef _WIN32
    FShowNotifier.reset();
    if (FShowEvent != nullptr)
        ::CloseHandle(FShowEvent);
    if (FMutex != nullptr)
        ::CloseHandle(FMutex);
#else
    FServer.reset();
    // The file stays: removing it could let a starting instance lock a file nobody sees.
    if (FFd >= 0)
        ::close(FFd);
#endif
}

bool TSingleInstance::TryAcquire() {
    // Only a live holder keeps this instance out. A lock that cannot be made at all (no
    // private folder, an unwritable one) says nothing about other instances: the program runs.
#ifdef _WIN32
    // The name exists exactly as long as the first instance runs (Windows drops it with the
    // last handle, also when that process dies).
    if (FMutex != nullptr)
        return true;
    const std::wstring name = QString::fromLatin1(app::kSingleInstanceName).toStdWString();
    // One call that creates or finds it: a look first and a create after would let two starts
    // both miss each other.
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD err = ::GetLastError();
    if (mutex == nullptr)
        return err != ERROR_ACCESS_DENIED;  // denied: it exists, made by another user's start
    if (err == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return false;
    }
    FMutex = mutex;
    return true;
#else
    if (FFd >= 0)
        return true;
    if (FPath.isEmpty())
        return true;
    const QByteArray path = QFile::encodeName(FPath);
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0 && errno == ELOOP) {
        // A symbolic link in the lock's place: the link goes, whatever it points at stays.
        ::unlink(path.constData());
        fd = ::open(path.constData(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    }
    if (fd < 0)
        return true;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return !held;
    }
    // The holder's process id, for people who look: the lock itself is the flock.
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written =
            ::write(fd, pid.constData(), static_cast<size_t>(pid.size()));
    }
    FFd = fd;
    return true;
#endif
}

QString TSingleInstance::DefaultLockPath() {
#ifdef _WIN32
    // Windows gives each user a temporary folder of their own.
    return QDir::temp().filePath(LockFileName());
#else
    // The session's runtime folder is made for this; it is trusted only if it is private.
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (IsPrivateFolder(runtime, false))
        return QDir(runtime).filePath(LockFileName());
    // The shared temporary folder: a folder of our own inside it. Another user may have taken
    // its name first; then the user's cache folder, which nobody else can write to.
    const QString inTemp = QDir::temp().filePath(QString::fromLatin1(app::kSingleInstanceName) +
                                                 u'-' + QString::number(::getuid()));
    if (IsPrivateFolder(inTemp, true))
        return QDir(inTemp).filePath(LockFileName());
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty() && QDir().mkpath(cache)) {
        const QString inCache = QDir(cache).filePath(QStringLiteral("PLV724"));
        if (IsPrivateFolder(inCache, true))
            return QDir(inCache).filePath(LockFileName());
    }
    return {};
#endif
}

QString TSingleInstance::ServerName(const QString& path) {
    if (path.isEmpty())
        return {};
#ifdef _WIN32
    // A pipe name of this user's own: Windows keeps pipes in one namespace for everyone.
    return QString::fromLatin1(app::kSingleInstanceName) + u'-' +
           QString::number(qHash(QDir::cleanPath(path).toLower()), 16);
#else
    // Beside the lock, in the same private folder.
    QString name = path;
    if (name.endsWith(QStringLiteral(".lock")))
        name.chop(5);
    return name + QStringLiteral(".socket");
#endif
}

#ifdef _WIN32
// Windows has no activation token, and Qt's local sockets would need Qt Network: the holder
// waits on a named event of this session, and a later start, which Windows lets come to the
// foreground, sets it after passing that right on to the holder.
namespace {
std::wstring ShowEventName(const QString& path) {
    return (QStringLiteral("Local\\") + TSingleInstance::ServerName(path)).toStdWString();
}
}  // namespace

bool TSingleInstance::Listen(std::function<void(const QByteArray& token)> showRequested) {
    const QString name = ServerName(FPath);
    if (FMutex == nullptr || name.isEmpty() || FShowEvent != nullptr)
        return false;
    FShowEvent = ::CreateEventW(nullptr, FALSE, FALSE, ShowEventName(FPath).c_str());
    if (FShowEvent == nullptr)
        return false;
    FShowNotifier = std::make_unique<QWinEventNotifier>(FShowEvent);
    QObject::connect(FShowNotifier.get(), &QWinEventNotifier::activated, FShowNotifier.get(),
                     [showRequested] { showRequested({}); });
    return true;
}

bool TSingleInstance::AskHolderToShow(const QString& path, const QByteArray& /*token*/,
                                      int timeoutMs) {
    if (ServerName(path).isEmpty())
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    const std::wstring name = ShowEventName(path);
    // The holder may still be starting: its event comes after its mutex.
    for (;;) {
        if (HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str())) {
            ::AllowSetForegroundWindow(ASFW_ANY);
            const bool set = ::SetEvent(event) != FALSE;
            ::CloseHandle(event);
            return set;
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}
#else
bool TSingleInstance::Listen(std::function<void(const QByteArray& token)> showRequested) {
    // Only the holder: a start that runs without a lock must not take another one's socket.
#ifdef _WIN32
    const bool holder = FMutex != nullptr;
#else
    const bool holder = FFd >= 0;
#endif
    const QString name = ServerName(FPath);
    if (!holder || name.isEmpty())
        return false;
    FServer = std::make_unique<QLocalServer>();
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours, so a socket left there belongs to a dead holder.
    QLocalServer::removeServer(name);
    if (!FServer->listen(name)) {
        FServer.reset();
        return false;
    }
    QLocalServer* server = FServer.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [server, showRequested] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, showRequested] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > kMaxRequest)
                        socket->abort();
                    return;
                }
                const QByteArray line = socket->readLine();
                if (line.size() > kMaxRequest) {
                    socket->abort();
                    return;
                }
                QByteArray token = line.trimmed();
                for (const char c : token) {
                    if (c <= ' ' || c > '~') {
                        token.clear();
                        break;
                    }
                }
                socket->write("ok\n");
                socket->disconnectFromServer();
                showRequested(token);
            });
        }
    });
    return true;
}

bool TSingleInstance::AskHolderToShow(const QString& path, const QByteArray& token, int timeoutMs) {
    const QString name = ServerName(path);
    if (name.isEmpty())
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    // The holder may still be starting: its socket comes after its lock.
    for (;;) {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
            socket.write(token + '\n');
            if (!socket.waitForBytesWritten(
                    static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
                return false;
            while (!socket.canReadLine()) {
                if (!socket.waitForReadyRead(
                        static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
                    return false;
            }
            return socket.readLine().startsWith("ok");
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

#endif

}  // namespace ui
