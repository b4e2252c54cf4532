#include "plv724/ui/SingleInstance.h"

#include <QDir>
#include <QLockFile>

#include "plv724/ui/Strings.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace ui {

TSingleInstance::TSingleInstance(const QString& path) : FLock(std::make_unique<QLockFile>(path)) {
    // Only a dead owner makes a lock stale, never its age: an instance may run for days.
    FLock->setStaleLockTime(0);
}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::TryAcquire() {
    if (FLock->isLocked()) return true;
    if (FLock->tryLock(0)) return true;
    // Only a live holder keeps this instance out. A lock that cannot be made at all (an
    // unwritable temporary folder) says nothing about other instances: the program runs.
    return FLock->error() != QLockFile::LockFailedError;
}

QString TSingleInstance::DefaultLockPath() {
    QString name = QString::fromLatin1(kSingleInstanceName);
#ifndef _WIN32
    // The temporary folder is shared by all users here; Windows gives each user their own.
    name += u'-' + QString::number(::getuid());
#endif
    return QDir::temp().filePath(name + QStringLiteral(".lock"));
}

}  // namespace ui
