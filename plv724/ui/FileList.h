// The list of SFL files in the main window's grid: filled from a directory search, then
// sorted as whole rows by date text and, among equal date texts, by name, both descending.
#pragma once

#include <QDateTime>
#include <QString>

namespace ui {

class TStringGrid;

inline constexpr int kColName = 0;
inline constexpr int kColDate = 1;
// Every kind of entry: read-only, hidden, system, volume, directory, archive.
inline constexpr int kAttrAnyFile = 63;

// The date text of a last-write time in local time: yyyy/MM/dd and, unless the time is
// exactly midnight, a blank and HH:mm:ss, the same in every locale. Seconds count in steps
// of two, as the directory search reports them.
QString DateText(const QDateTime& lastWrite);

// Appends one row per entry matching Pattern (folder, separator, wildcard name; "?" is one
// character; case is ignored) in the order of the search, then fixes row 0. Only regular
// files (after following links) are listed, whatever Attr asks for. The caller has
// cut the grid to its title row. False when nothing matched.
bool ListFiles(TStringGrid& grid, int Attr, const QString& Pattern);
void SortFileList(TStringGrid& grid);
// Quicksort of the rows Lo..Hi by column Col, greatest first, comparing texts byte by byte.
void SortRows(TStringGrid& grid, int Lo, int Hi, int Col);

// Byte-wise order of UTF-8 texts, case-sensitive; a proper prefix is the smaller.
bool TextGreater(const QString& a, const QString& b);

}  // namespace ui
