// One running PLV724 per user. A lock file that names its owner's process stands in for
// the named mutex; a lock left behind by a crashed or killed instance does not count.
#pragma once

#include <QString>
#include <memory>

class QLockFile;

namespace ui {

class TSingleInstance {
public:
    // path: the lock file; DefaultLockPath() in the program, a private one in tests.
    explicit TSingleInstance(const QString& path);
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // True when this process now holds the lock (it keeps it until destroyed); false while
    // another live instance holds it.
    bool TryAcquire();

    // "PLV-724" in the user's own temporary folder.
    static QString DefaultLockPath();

private:
    std::unique_ptr<QLockFile> FLock;
};

}  // namespace ui
