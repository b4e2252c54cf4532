#include "plv724/ui/LastFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace ui {

namespace {

// A path longer than this is no folder anyone chose; it is not read.
constexpr qint64 kMaxFileSize = 64 * 1024;

QString ConfigFolder() {
#ifdef _WIN32
    const QString appData = qEnvironmentVariable("APPDATA");
    if (appData.isEmpty())
        return {};
    return QDir(appData).filePath(QStringLiteral("PLV724"));
#else
    // A relative XDG_CONFIG_HOME is to be ignored, as the base directory rules say.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        const QString home = QDir::homePath();
        if (home.isEmpty() || home == QDir::rootPath())
            return {};
        base = QDir(home).filePath(QStringLiteral(".config"));
    }
    return QDir(base).filePath(QStringLiteral("PLV724"));
#endif
}

}  // namespace

QString LastFolderFile() {
    const QString folder = ConfigFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("last-folder"));
}

QString ReadLastFolder() {
    const QString path = LastFolderFile();
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (file.size() > kMaxFileSize || !file.open(QIODevice::ReadOnly))
        return {};
    const QString folder = QString::fromUtf8(file.readAll()).section(u'\n', 0, 0);
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isAbsolute() || !info.isDir())
        return {};
    return folder;
}

bool SaveLastFolder(const QString& folder) {
    const QString path = LastFolderFile();
    if (path.isEmpty() || folder.isEmpty() || !QDir().mkpath(QFileInfo(path).path()))
        return false;
    // Written aside and renamed: a full disk or a crash leaves the old value, never half a path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QDir::fromNativeSeparators(folder).toUtf8() + '\n');
    return file.commit();
}

QString MenuStartFolder() {
    const QString last = ReadLastFolder();
    return last.isEmpty() ? QDir::homePath() : last;
}

}  // namespace ui
