// One PLV724 per user: a second start asks the first to bring its window forward and ends, a
// lock left by a dead instance does not block the next one, and nobody else can take the lock
// or steer it through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <csignal>
#include <thread>

#include "UiTestSupport.h"
#include "plv724/ui/SingleInstance.h"

namespace {

// A child process that takes the lock, reports through a pipe and waits to be killed.
pid_t HolderProcess(const QString& lockPath) {
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ui::TSingleInstance guard(lockPath);
        const char ok = guard.TryAcquire() ? '1' : '0';
        if (::write(ready[1], &ok, 1) != 1)
            ::_exit(2);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    const bool told = ::read(ready[0], &ok, 1) == 1;
    ::close(ready[0]);
    return told && ok == '1' ? pid : -1;
}

void Kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

TEST(SingleInstance, SecondHolderFailsWhileTheFirstLives) {
    QTemporaryDir dir;
    const QString path = dir.filePath("PLV-724.lock");
    {
        ui::TSingleInstance first(path);
        ASSERT_TRUE(first.TryAcquire());
        ui::TSingleInstance second(path);
        EXPECT_FALSE(second.TryAcquire());
    }
    ui::TSingleInstance third(path);
    EXPECT_TRUE(third.TryAcquire());
}

TEST(SingleInstance, ALockThatCannotBeMadeDoesNotKeepTheProgramOut) {
    QTemporaryDir dir;
    ui::TSingleInstance guard(dir.filePath("no-such-folder/PLV-724.lock"));
    EXPECT_TRUE(guard.TryAcquire());
}

TEST(SingleInstance, LockOfAKilledInstanceDoesNotBlock) {
    QTemporaryDir dir;
    const QString path = dir.filePath("PLV-724.lock");
    const pid_t holder = HolderProcess(path);
    ASSERT_GT(holder, 0);
    {
        ui::TSingleInstance blocked(path);
        EXPECT_FALSE(blocked.TryAcquire());
    }
    Kill(holder);  // no chance to clean up
    ASSERT_TRUE(QFile::exists(path));
    ui::TSingleInstance next(path);
    EXPECT_TRUE(next.TryAcquire());
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray* value)
        : FName(name), FHad(qEnvironmentVariableIsSet(name)) {
        if (FHad)
            FOld = qgetenv(name);
        if (value != nullptr)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv() {
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* FName;
    bool FHad;
    QByteArray FOld;
};

mode_t ModeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode;
}

QString PerUserTempFolder(const QTemporaryDir& tmp) {
    return tmp.filePath(QStringLiteral("PLV-724-%1").arg(::getuid()));
}

TEST(SingleInstance, LockLivesInAPrivateFolderOfTheUser) {
    QTemporaryDir runtime;
    QTemporaryDir tmp;
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    const QByteArray runtimePath = QFile::encodeName(runtime.path());
    const QByteArray tmpPath = QFile::encodeName(tmp.path());
    ScopedEnv tmpdir("TMPDIR", &tmpPath);
    {
        ScopedEnv xdg("XDG_RUNTIME_DIR", &runtimePath);
        EXPECT_EQ(ui::TSingleInstance::DefaultLockPath(), runtime.filePath("PLV-724.lock"));
    }
    // A runtime folder that others may write to is no place for it; nor is none at all.
    ASSERT_EQ(::chmod(runtimePath.constData(), 0777), 0);
    for (const QByteArray* value : {&runtimePath, static_cast<const QByteArray*>(nullptr)}) {
        ScopedEnv xdg("XDG_RUNTIME_DIR", value);
        const QString folder = PerUserTempFolder(tmp);
        EXPECT_EQ(ui::TSingleInstance::DefaultLockPath(), QDir(folder).filePath("PLV-724.lock"));
        EXPECT_TRUE(S_ISDIR(ModeOf(folder)));
        EXPECT_EQ(ModeOf(folder) & 0777, 0700u);
    }
}

TEST(SingleInstance, AFolderPlantedUnderTheTemporaryNameIsPassedOver) {
    QTemporaryDir tmp;
    QTemporaryDir home;
    QTemporaryDir elsewhere;
    const QByteArray tmpPath = QFile::encodeName(tmp.path());
    const QByteArray homePath = QFile::encodeName(home.path());
    ScopedEnv tmpdir("TMPDIR", &tmpPath);
    ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv cache("XDG_CACHE_HOME", &homePath);
    const QString planted = PerUserTempFolder(tmp);

    // A symbolic link in the folder's place leads nowhere: not followed, nothing made there.
    ASSERT_TRUE(QFile::link(elsewhere.path(), planted));
    QString path = ui::TSingleInstance::DefaultLockPath();
    EXPECT_EQ(path, QDir(home.filePath("PLV724")).filePath("PLV-724.lock"));
    EXPECT_EQ(ModeOf(home.filePath("PLV724")) & 0777, 0700u);
    {
        ui::TSingleInstance guard(path);
        EXPECT_TRUE(guard.TryAcquire());
    }
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    EXPECT_TRUE(S_ISLNK(ModeOf(planted)));

    // A real folder that another user made first (root can show this one).
    if (::getuid() == 0) {
        ASSERT_TRUE(QFile::remove(planted));
        ASSERT_TRUE(QDir().mkdir(planted));
        ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
        EXPECT_EQ(ui::TSingleInstance::DefaultLockPath(),
                  QDir(home.filePath("PLV724")).filePath("PLV-724.lock"));
    }
}

TEST(SingleInstance, ALinkInTheLockFilesPlaceIsNotFollowed) {
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("precious.txt");
    uitest::WriteFile(target, "keep me\n");
    const QString path = dir.filePath("PLV-724.lock");
    ASSERT_TRUE(QFile::link(target, path));
    {
        ui::TSingleInstance guard(path);
        ASSERT_TRUE(guard.TryAcquire());
        EXPECT_TRUE(S_ISREG(ModeOf(path)));
        ui::TSingleInstance second(path);
        EXPECT_FALSE(second.TryAcquire());
    }
    EXPECT_EQ(uitest::ReadFile(target), QByteArray("keep me\n"));
    // A link to a missing file does not make one there either.
    const QString missing = elsewhere.filePath("made-by-link");
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link(missing, path));
    ui::TSingleInstance guard(path);
    EXPECT_TRUE(guard.TryAcquire());
    EXPECT_FALSE(QFile::exists(missing));
}

// The holder listens beside its lock; a later start hands over its launcher's token, and only
// a plain printable one is passed on.
TEST(SingleInstance, ALaterStartAsksTheHolderToShowItsWindow) {
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0700), 0);
    const QString path = dir.filePath(QStringLiteral("PLV-724.lock"));
    ui::TSingleInstance holder(path);
    ASSERT_TRUE(holder.TryAcquire());
    QList<QByteArray> tokens;
    ASSERT_TRUE(holder.Listen([&tokens](const QByteArray& token) { tokens << token; }));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("PLV-724.socket"))));

    const struct {
        QByteArray sent;
        QByteArray passedOn;
    } cases[] = {
        {"kwin-1234_TIME5678", "kwin-1234_TIME5678"},
        {"", ""},
        {"bad\x01token", ""},
        {QByteArray(600, 'a'), ""},
    };
    for (const auto& c : cases) {
        tokens.clear();
        // The later start blocks on its socket; the holder answers from its event loop.
        std::atomic<int> asked{-1};
        std::thread later(
            [&] { asked = ui::TSingleInstance::AskHolderToShow(path, c.sent, 60000); });
        const bool done = QTest::qWaitFor([&] { return asked >= 0; }, 60000);
        later.join();
        ASSERT_TRUE(done);
        if (c.sent.size() > 512) {
            EXPECT_EQ(asked, 0) << "an overlong request is dropped";
            EXPECT_TRUE(tokens.isEmpty());
            continue;
        }
        EXPECT_EQ(asked, 1) << c.sent.toStdString();
        EXPECT_EQ(tokens, QList<QByteArray>{c.passedOn}) << c.sent.toStdString();
    }
}

TEST(SingleInstance, NobodyListeningMeansNoAnswer) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("PLV-724.lock"));
    EXPECT_FALSE(ui::TSingleInstance::AskHolderToShow(path, "token", 200));
    EXPECT_FALSE(ui::TSingleInstance::AskHolderToShow(QString(), "token", 200));
    // No lock path, nothing to listen on: the program runs without.
    ui::TSingleInstance nowhere{QString()};
    EXPECT_TRUE(nowhere.TryAcquire());
    EXPECT_FALSE(nowhere.Listen([](const QByteArray&) {}));
}

#ifdef PLV724_EXECUTABLE
// The real program: its lock lives in the session's runtime folder, which moves here.
TEST(SingleInstance, ProgramSecondStartEndsSilentlyAndAStaleLockIsIgnored) {
    QTemporaryDir tmp;
    QTemporaryDir runtime;
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    uitest::ComMap ports;
    uitest::WorkFolder folder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", tmp.path());
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const QString lock = runtime.filePath(QStringLiteral("PLV-724.lock"));
    // Another user's lock where the program used to keep its own: a live process's, in the
    // form the old lock had. It must not keep the program out.
    const QString oldPlace = tmp.filePath(QStringLiteral("PLV-724-%1.lock").arg(::getuid()));
    uitest::WriteFile(oldPlace, "1\nsomeone-else\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    if (::getuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(oldPlace).constData(), 65534, 65534), 0);
    }
    const auto start = [&](QProcess& p) {
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(folder.Path());
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral(PLV724_EXECUTABLE), {});
        return p.waitForStarted(10000);
    };
    const auto ownerIs = [&](const QProcess& p) {
        return uitest::ReadFile(lock).startsWith(QByteArray::number(p.processId()) + '\n');
    };

    QProcess first;
    ASSERT_TRUE(start(first));
    ASSERT_TRUE(uitest::WaitFor([&] { return ownerIs(first); }, 20000));
    // The first start listens for later ones beside its lock.
    const QString socket = runtime.filePath(QStringLiteral("PLV-724.socket"));
    ASSERT_TRUE(uitest::WaitFor([&] { return QFile::exists(socket); }, 20000));

    QProcess second;
    ASSERT_TRUE(start(second));
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardOutput().isEmpty());
    EXPECT_EQ(first.state(), QProcess::Running);

    first.kill();  // crashed: the lock file stays behind
    ASSERT_TRUE(first.waitForFinished(20000));
    ASSERT_TRUE(QFile::exists(lock));

    QProcess third;
    ASSERT_TRUE(start(third));
    EXPECT_TRUE(uitest::WaitFor([&] { return ownerIs(third); }, 20000));
    EXPECT_EQ(third.state(), QProcess::Running);
    third.kill();
    third.waitForFinished(20000);
}
#endif

}  // namespace
