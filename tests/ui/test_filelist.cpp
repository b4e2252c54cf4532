// The file list: the directory search, the date text and the two-level descending sort.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QTimeZone>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "plv724/ui/FileList.h"
#include "plv724/ui/StringGrid.h"
#include "UiTestSupport.h"

namespace {

using Rows = std::vector<std::pair<QString, QString>>;  // name, date text

// Builds the layout that SortFileList works on: titles in row 0, then one file per row with its
// name in column 0 and its date text in column 1.
void Fill(ui::TStringGrid& grid, const Rows& rows) {
    grid.setColumnCount(3);
    grid.SetRowCount(1);
    grid.SetCell(0, 0, QStringLiteral("SFL File"));
    grid.SetCell(1, 0, QStringLiteral("Date"));
    for (const auto& [name, date] : rows) {
        const int r = grid.RowCount();
        grid.SetRowCount(r + 1);
        grid.SetCell(0, r, name);
        grid.SetCell(1, r, date);
    }
    // The title row is fixed only once a file row stands below it. An empty list therefore leaves
    // a single unfixed row, the same state that ListFiles leaves when it finds nothing.
    if (!rows.empty()) grid.SetFixedRows(1);
}

// Starts below the title row, so a grid with titles only gives an empty list.
std::vector<QString> Names(const ui::TStringGrid& grid) {
    std::vector<QString> names;
    for (int r = 1; r < grid.RowCount(); ++r) names.push_back(grid.Cell(0, r));
    return names;
}

// The expected list holds names only; the test looks up each name's date in the input rows again.
struct SortCase {
    const char* what;
    Rows rows;
    std::vector<QString> expected;
};

TEST(SortFileList, OrdersWholeRowsByDateTextThenNameBothDescending) {
    const std::vector<SortCase> cases = {
        {"equal dates by name", {{"A", "D1"}, {"C", "D2"}, {"B", "D1"}}, {"C", "B", "A"}},
        {"greater date first, then names within the run",
         {{"A", "5/9/24 2:00:00 PM"}, {"C", "5/8/24 2:00:00 PM"}, {"B", "5/9/24 2:00:00 PM"}},
         {"B", "A", "C"}},
        {"dates compare as texts: 9 o'clock above 10 o'clock",
         {{"KP207_V0100.SFL", "5/9/24 10:30:00 AM"}, {"KP207_V0200.SFL", "5/9/24 9:30:00 AM"}},
         {"KP207_V0200.SFL", "KP207_V0100.SFL"}},
        {"a proper prefix is the smaller", {{"x", "5/9/24"}, {"y", "5/9/24 1:00:00 AM"}}, {"y", "x"}},
        {"byte order, case-sensitive", {{"a", "D"}, {"B", "D"}, {"\u00e9", "D"}}, {"\u00e9", "a", "B"}},
        {"one row stays", {{"only", "D"}}, {"only"}},
        {"five equal dates", {{"3", "D"}, {"1", "D"}, {"5", "D"}, {"2", "D"}, {"4", "D"}},
         {"5", "4", "3", "2", "1"}},
    };
    for (const SortCase& c : cases) {
        SCOPED_TRACE(c.what);
        ui::TStringGrid grid;
        Fill(grid, c.rows);
        ui::SortFileList(grid);
        EXPECT_EQ(Names(grid), c.expected);
        // Rows move whole: each name keeps its date.
        for (int r = 1; r < grid.RowCount(); ++r) {
            // Names are unique within a case, so exactly one input row matches. A sort that
            // swapped the names but left the dates in place would pass the check above and fail
            // here.
            for (const auto& [name, date] : c.rows) {
                if (name == grid.Cell(0, r)) {
                    EXPECT_EQ(grid.Cell(1, r), date);
                }
            }
        }
    }
}

TEST(SortFileList, OnlyTitleRowReturnsAtOnce) {
    ui::TStringGrid grid;
    Fill(grid, {});
    ui::SortFileList(grid);
    // The title must survive: a sort that took row 0 for a file could move or clear it.
    EXPECT_EQ(grid.RowCount(), 1);
    EXPECT_EQ(grid.Cell(0, 0), "SFL File");
}

TEST(DateText, YearFirstWithTimeExceptAtMidnightTheSameInEveryLocale) {
    const QDate day(2024, 5, 9);
    struct Case {
        QTime time;
        QString expected;
    };
    // A file stamped one second after midnight gets the same text as one stamped at midnight, so
    // the sort treats the two as equal dates and orders them by name.
    const std::vector<Case> cases = {
        {QTime(9, 30, 0), "2024/05/09 09:30:00"},
        {QTime(22, 5, 7), "2024/05/09 22:05:06"},  // seconds in steps of two
        {QTime(0, 0, 0), "2024/05/09"},
        {QTime(0, 0, 1), "2024/05/09"},  // 00:00:00 after the cut
        {QTime(0, 0, 2), "2024/05/09 00:00:02"},
        {QTime(12, 0, 0), "2024/05/09 12:00:00"},
    };
    // A default-built QLocale is a copy of the current default. That default belongs to the whole
    // process, so it is put back at the end, or later tests would run in the last locale of the
    // loop.
    const QLocale before;
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedKingdom),
                                  QLocale(QLocale::German, QLocale::Germany),
                                  QLocale(QLocale::English, QLocale::UnitedStates),
                                  QLocale(QLocale::Arabic, QLocale::Egypt)}) {
        QLocale::setDefault(locale);
        for (const Case& c : cases) {
            EXPECT_EQ(ui::DateText(QDateTime(day, c.time)), c.expected)
                << locale.name().toStdString() << " " << c.time.toString().toStdString();
        }
        // The year is filled up to four digits, which keeps text order equal to date order:
        // "987/01/02" would sort above "2024/05/09", "0987/01/02" sorts below it.
        EXPECT_EQ(ui::DateText(QDateTime(QDate(987, 1, 2), QTime(1, 2, 4))), "0987/01/02 01:02:04");
    }
    QLocale::setDefault(before);
}

// Dates whose locale texts would sort wrongly (20 Nov above 2 Dec, 9 May above 10 May,
// 9:30 above 10:30, December 2023 above January 2024) come out newest first in every locale.
TEST(ListFiles, NewestFileFirstWhateverTheLocale) {
    struct Stamp {
        const char* name;
        QDateTime when;
    };
    const std::vector<Stamp> stamps = {
        {"KP207_V0101.SFL", QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58))},
        {"KP207_V0102.SFL", QDateTime(QDate(2024, 1, 1), QTime(0, 0, 0))},
        {"KP207_V0103.SFL", QDateTime(QDate(2024, 5, 9), QTime(9, 30, 0))},
        {"KP207_V0104.SFL", QDateTime(QDate(2024, 5, 9), QTime(10, 30, 0))},
        {"KP207_V0105.SFL", QDateTime(QDate(2024, 5, 10), QTime(8, 0, 0))},
        {"KP207_V0106.SFL", QDateTime(QDate(2024, 11, 20), QTime(14, 30, 0))},
        {"KP207_V0201.SFL", QDateTime(QDate(2024, 12, 2), QTime(9, 0, 0))},
        {"KP207_V0202.SFL", QDateTime(QDate(2025, 2, 1), QTime(7, 0, 0))},
    };
    uitest::WorkFolder folder;
    for (const Stamp& s : stamps) {
        uitest::WriteFile(folder.File(s.name), "x");
        uitest::SetModified(folder.File(s.name), s.when);
    }
    // Equal date text: the greater name first.
    uitest::WriteFile(folder.File("KP207_V0002.SFL"), "x");
    // Takes the time of KP207_V0102.SFL, midnight on 1 January 2024, so both rows read
    // "2024/01/01" and only the names can decide between them.
    uitest::SetModified(folder.File("KP207_V0002.SFL"), stamps[1].when);
    // KP207_V0002.SFL tells a date sort from a name sort. The other names rise with their dates
    // and would come out alike either way, but by name alone this file would be last, while its
    // date puts it above KP207_V0101.SFL.
    const std::vector<QString> expected = {"KP207_V0202.SFL", "KP207_V0201.SFL", "KP207_V0106.SFL",
                                           "KP207_V0105.SFL", "KP207_V0104.SFL", "KP207_V0103.SFL",
                                           "KP207_V0102.SFL", "KP207_V0002.SFL", "KP207_V0101.SFL"};
    const QLocale before;
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedKingdom),
                                  QLocale(QLocale::German, QLocale::Germany),
                                  QLocale(QLocale::English, QLocale::UnitedStates)}) {
        SCOPED_TRACE(locale.name().toStdString());
        // Set before the listing, because ListFiles writes the date texts into the grid and the
        // sort then compares those texts.
        QLocale::setDefault(locale);
        ui::TStringGrid grid;
        grid.setColumnCount(3);
        grid.SetRowCount(1);
        ASSERT_TRUE(ui::ListFiles(grid, ui::kAttrAnyFile,
                                  folder.Path() + QStringLiteral("/KP207_V????.SFL")));
        ui::SortFileList(grid);
        EXPECT_EQ(Names(grid), expected);
        EXPECT_EQ(grid.Cell(1, 1), "2025/02/01 07:00:00");
        // Row 7 is KP207_V0102.SFL. Its midnight stamp leaves a text without a time, which still
        // sorts below the later days of 2024 and above December 2023.
        EXPECT_EQ(grid.Cell(1, 7), "2024/01/01");
        EXPECT_EQ(grid.Row(), 1);
    }
    QLocale::setDefault(before);
}

TEST(ListFiles, MatchesTheMaskIgnoringCaseOneCharacterPerQuestionMark) {
    uitest::WorkFolder folder;
    // Only the first two fit the mask. "010" is one character short for the four question marks,
    // "01000" is one too long, and the last two differ in extension and in prefix.
    for (const char* name : {"KP207_V0100.SFL", "kp207_v0101.sfl", "KP207_V010.SFL", "KP207_V01000.SFL",
                             "KP207_V0100.SFX", "other.SFL"}) {
        uitest::WriteFile(folder.File(name), "x");
    }
    // Regular files only, links to them followed: a FIFO would block the selection's read.
    QDir().mkdir(folder.File("KP207_VDIR0.SFL"));
    // The name fits the mask, so only the kind of file can keep it out of the list.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.File("KP207_V0102.SFL")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(folder.File("KP207_V0100.SFL"), folder.File("KP207_V0103.SFL")));
    // The target is never created. Making such a link succeeds all the same, but there is no
    // regular file behind it to list.
    ASSERT_TRUE(QFile::link(folder.File("gone.txt"), folder.File("KP207_V0104.SFL")));
    // A link is judged by what it leads to, so this one is left out like the FIFO itself, while
    // KP207_V0103.SFL above is listed under its own name.
    ASSERT_TRUE(QFile::link(folder.File("KP207_V0102.SFL"), folder.File("KP207_V0105.SFL")));
    ui::TStringGrid grid;
    grid.setColumnCount(3);
    grid.SetRowCount(1);
    ASSERT_TRUE(ui::ListFiles(grid, ui::kAttrAnyFile, folder.Path() + QStringLiteral("/KP207_V????.SFL")));
    std::vector<QString> names = Names(grid);
    // Sorted here because the order of an unsorted listing is not part of this test. Capitals come
    // before small letters, which puts kp207_v0101.sfl last.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<QString>{"KP207_V0100.SFL", "KP207_V0103.SFL", "kp207_v0101.sfl"}));
    // SortFileList is not called here, so the fixed title row and the selection of the first file
    // come from ListFiles.
    EXPECT_EQ(grid.FixedRows(), 1);
    EXPECT_EQ(grid.Row(), 1);
    // Whichever file was found first stands in row 1, so the expected date is read from the file
    // that the row names. For a link, lastModified gives the target's time.
    EXPECT_EQ(grid.Cell(1, 1), ui::DateText(QFileInfo(folder.File(grid.Cell(0, 1))).lastModified()));
    EXPECT_TRUE(grid.Cell(2, 1).isEmpty());
}

TEST(ListFiles, NothingFoundLeavesOneUnfixedTitleRow) {
    uitest::WorkFolder folder;
    ui::TStringGrid grid;
    grid.setColumnCount(3);
    // Grows to two rows, fixes the title and shrinks again, so the listing starts from a grid that
    // has already had a fixed row.
    grid.SetRowCount(2);
    grid.SetFixedRows(1);
    grid.SetRowCount(1);
    grid.SetCell(0, 0, QStringLiteral("SFL File"));
    // The result false reports the empty listing. The grid then has no fixed row, and its current
    // row is the title row 0.
    EXPECT_FALSE(ui::ListFiles(grid, ui::kAttrAnyFile, folder.Path() + QStringLiteral("/KP207_V????.SFL")));
    EXPECT_EQ(grid.RowCount(), 1);
    EXPECT_EQ(grid.FixedRows(), 0);
    EXPECT_EQ(grid.Row(), 0);
}

}  // namespace
