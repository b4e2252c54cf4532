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

    // False while another live instance holds the lock; otherwise true, and this process
    // holds it until destroyed (unless the lock file cannot be made at all).
    bool TryAcquire();

    // "PLV-724" in the user's own temporary folder.
    static QString DefaultLockPath();

private:
    std::unique_ptr<QLockFile> FLock;
};

}  // namespace ui
