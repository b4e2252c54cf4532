/*
 * Fills a grid with the files a wildcard search finds and sorts its rows in place. ListFiles
 * appends a name and a date text per file; SortFileList then orders by date and reorders each run
 * of equal dates by name. Both passes go through SortRows, whose quicksort moves whole rows so
 * that a name stays with its date. The date order relies on DateText writing texts whose byte
 * order is their time order.
 */
#include "plv724/ui/FileList.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>
#include <string>
#include <vector>

#include "plv724/ui/StringGrid.h"

namespace ui {

namespace {

constexpr int kAttrHidden = 0x02;
constexpr int kAttrSystem = 0x04;
constexpr int kAttrDirectory = 0x10;
constexpr int kSecondsGranularity = 2;  // the directory search's time stamps

using RowBuffer = std::vector<QString>;

void CopyRow(TStringGrid& grid, int row, RowBuffer& buffer) {
    buffer.resize(static_cast<std::size_t>(grid.columnCount()));
    for (int c = 0; c < grid.columnCount(); ++c) buffer[static_cast<std::size_t>(c)] = grid.Cell(c, row);
}

void PasteRow(TStringGrid& grid, int row, const RowBuffer& buffer) {
    for (int c = 0; c < grid.columnCount(); ++c) grid.SetCell(c, row, buffer[static_cast<std::size_t>(c)]);
}

// The scans need no bounds checks: the strict comparisons stop at a row equal to the pivot, and
// later at rows already swapped. Equal rows may change places, so the sort is not stable. The
// recursion can share buffer because its content matters only during one swap.
void SortRowsWith(TStringGrid& grid, int Lo, int Hi, int Col, RowBuffer& buffer) {
    int i = Lo;
    int j = Hi;
    // Kept as a copy of the text, since the swaps may move the middle row.
    const QString pivot = grid.Cell(Col, (Lo + Hi) / 2);
    do {
        while (TextGreater(grid.Cell(Col, i), pivot)) ++i;
        while (TextGreater(pivot, grid.Cell(Col, j))) --j;
        // Equality counts too: when both meet on one row, the swap changes nothing, but the steps
        // after it end the loop.
        if (i <= j) {
            RowBuffer other;
            CopyRow(grid, i, buffer);
            CopyRow(grid, j, other);
            PasteRow(grid, i, other);
            PasteRow(grid, j, buffer);
            ++i;
            --j;
        }
    } while (i <= j);
    if (Lo < j) SortRowsWith(grid, Lo, j, Col, buffer);
    if (i < Hi) SortRowsWith(grid, i, Hi, Col, buffer);
}

}  // namespace

bool TextGreater(const QString& a, const QString& b) {
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    // The arguments are reversed: y before x means a is greater than b. The unsigned comparison
    // puts bytes from 0x80 up above ASCII even where char is signed.
    return std::lexicographical_compare(
        y.begin(), y.end(), x.begin(), x.end(),
        [](char l, char r) { return static_cast<unsigned char>(l) < static_cast<unsigned char>(r); });
}

QString DateText(const QDateTime& lastWrite) {
    const QDateTime t = lastWrite.toLocalTime();
    const QDate date = t.date();
    const QTime time = t.time();
    // Rounds down to an even second: 37 becomes 36.
    const int second = time.second() - time.second() % kSecondsGranularity;
    // Digits only, year first and zero-padded: the text order is the time order whatever
    // the user's locale, so the newest file is the first row.
    QString text = QString::asprintf("%04d/%02d/%02d", date.year(), date.month(), date.day());
    // Tests the rounded second, so 00:00:01 also gives the bare date. That text is a prefix of the
    // day's other texts and therefore sorts below them.
    if (time.hour() != 0 || time.minute() != 0 || second != 0) {
        text += QString::asprintf(" %02d:%02d:%02d", time.hour(), time.minute(), second);
    }
    return text;
}

bool ListFiles(TStringGrid& grid, int Attr, const QString& Pattern) {
    const QString pattern = QDir::fromNativeSeparators(Pattern);
    const qsizetype cut = pattern.lastIndexOf(u'/');
    const QString folder = cut < 0 ? QStringLiteral(".") : (cut == 0 ? QStringLiteral("/") : pattern.left(cut));
    const QString mask = pattern.mid(cut + 1);

    QDir::Filters filters = QDir::Files | QDir::NoDotAndDotDot;
    if ((Attr & kAttrDirectory) != 0) filters |= QDir::Dirs;
    if ((Attr & kAttrHidden) != 0) filters |= QDir::Hidden;
    if ((Attr & kAttrSystem) != 0) filters |= QDir::System;
    // Without QDir::CaseSensitive the name filter ignores case, as the search always has.
    QDirIterator search(folder, QStringList{mask}, filters);
    bool found = false;
    while (search.hasNext()) {
        const QFileInfo entry = search.nextFileInfo();
        // Regular files only, links followed: a FIFO named like an SFL file would block the
        // selection's read, and a folder or a device is no firmware.
        if (!entry.isFile())
            continue;
        const int r = grid.RowCount();
        grid.SetRowCount(r + 1);
        grid.SetCell(kColName, r, entry.fileName());
        grid.SetCell(kColDate, r, DateText(entry.lastModified()));
        found = true;
    }
    if (!found) return false;
    grid.SetFixedRows(1);
    return true;
}

void SortFileList(TStringGrid& grid) {
    const int rows = grid.RowCount();
    if (rows <= 1) return;
    // The date pass must come first: it brings equal dates together, which the loop below depends
    // on.
    SortRows(grid, 1, rows - 1, kColDate);
    // Runs of equal date text, each by name.
    int start = 1;
    int i = 1;
    do {
        ++i;
        while (i < rows && grid.Cell(kColDate, i) == grid.Cell(kColDate, start)) ++i;
        // With rows 1 to 3 alike and row 4 different, i stops at 4 and rows 1 to 3 are sorted by
        // name. The dates stay in order because they are equal within the run.
        if (i - start >= 2) SortRows(grid, start, i - 1, kColName);
        start = i;
    } while (i < rows);
}

void SortRows(TStringGrid& grid, int Lo, int Hi, int Col) {
    // The only range check; SortRowsWith relies on it. An empty list, with Hi below Lo, ends here.
    if (Lo < 0 || Hi >= grid.RowCount() || Lo > Hi) return;
    RowBuffer buffer;
    SortRowsWith(grid, Lo, Hi, Col, buffer);
}

}  // namespace ui
