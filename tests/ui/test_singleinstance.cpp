// One PLV724 per user: a second start ends silently, a lock left by a dead instance does not
// block the next one.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "plv724/ui/SingleInstance.h"
#include "UiTestSupport.h"

namespace {

// A child process that takes the lock, reports through a pipe and waits to be killed.
pid_t HolderProcess(const QString& lockPath) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ui::TSingleInstance guard(lockPath);
        const char ok = guard.TryAcquire() ? '1' : '0';
        if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
        for (;;) ::pause();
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

#ifdef PLV724_EXECUTABLE
// The real program: its lock lives in the temporary folder, which TMPDIR moves here.
TEST(SingleInstance, ProgramSecondStartEndsSilentlyAndAStaleLockIsIgnored) {
    QTemporaryDir tmp;
    uitest::ComMap ports;
    uitest::WorkFolder folder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", tmp.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const QString lock = tmp.filePath(QStringLiteral("PLV-724-%1.lock").arg(::getuid()));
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
