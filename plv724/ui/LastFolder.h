// Where a start from the desktop menu begins: the working folder the user chose last with
// Browse, kept in the user's configuration folder ($XDG_CONFIG_HOME/PLV724, %APPDATA%\PLV724 on
// Windows). A start from a terminal keeps its current directory.
#pragma once

#include <QString>

namespace ui {

// The file that holds the folder: "last-folder" in the configuration folder. Empty when the
// configuration folder cannot be named.
QString LastFolderFile();

// The remembered folder; empty when none is remembered or it is no folder any more.
QString ReadLastFolder();

// Remembers folder (an absolute path) for the next start from the menu. False when it cannot
// be written; the previous value then stays whole.
bool SaveLastFolder(const QString& folder);

// The folder a start from the menu begins in: the remembered one, else the home folder.
QString MenuStartFolder();

}  // namespace ui
