// The main window with its real widgets: start-up, the selection view, reload, browse, hints,
// the lamp and the reply timer.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimeZone>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>
#include <functional>
#include <map>

#include "UiTestSupport.h"
#include "plv724/app/Strings.h"
#include "plv724/firmware/SflFile.h"
#include "plv724/ui/FileList.h"
#include "plv724/ui/MessageDialog.h"
#include "plv724/ui/StatusLamp.h"
#include "plv724/ui/StringGrid.h"
#include "plv724/ui/TfrmMsg.h"
#include "plv724/ui/fw.h"

namespace {

using uitest::PlainSfl;

// Checks the main window through its real widgets, without a radio. The tests write SFL files with
// chosen dates into a temporary folder that is the current directory, then build the window, which
// lists them, highlights the first and shows its preamble and checksum. From there they act
// through the handlers, through events sent to a widget, or through pointer moves on the window
// handle that the platform routes as it would a user's. Results are read from the widgets, from
// State() and from the recorded message boxes, and the expected memo text is computed with the
// firmware code's own checksum function.
const std::vector<std::string> kPreamble = {"QT-418 main unit firmware", "Version 1.02  2024-05-09", ""};

class MainWindowTest : public ::testing::Test {
protected:
    uitest::ComMap ports;
    uitest::WorkFolder folder;
    uitest::AnsweredBoxes boxes;

    // The date is set after the content, because writing the file would change it again. The list
    // is sorted by this date.
    void Make(const char* name, const QByteArray& content, const QDateTime& when) {
        uitest::WriteFile(folder.File(name), content);
        uitest::SetModified(folder.File(name), when);
    }

    // Starts at row 1 to leave out the titles, so a folder without files gives an empty vector.
    static std::vector<QString> Listed(TfrmMain& w) {
        std::vector<QString> names;
        for (int r = 1; r < w.grdFileList->RowCount(); ++r) names.push_back(w.grdFileList->Cell(0, r));
        return names;
    }

    // Builds the memo text of a good file: each preamble line with a newline, then the checksum
    // line without one. The file name is relative, so the current directory has to be the file's
    // folder at the time of the call.
    static QString Expected(const std::vector<std::string>& preamble, const std::string& file) {
        int keyPos = 0;
        QString text;
        for (const auto& line : preamble) text += QString::fromStdString(line) + u'\n';
        return text + QString::fromStdString(firmware::DisplayChecksumLine(file, keyPos));
    }

    // Calls the handler itself, so the file is read regardless of what SetRow sets off.
    static void Select(TfrmMain& w, int row) {
        w.grdFileList->SetRow(row);
        w.grdFileListClick();
    }
};

const QDateTime kNineThirty(QDate(2024, 5, 9), QTime(9, 30, 0));
const QDateTime kTenThirty(QDate(2024, 5, 9), QTime(10, 30, 0));

TEST_F(MainWindowTest, StartsSortedAndShowsTheTopRow) {
    // Same date text for 0101 and 0102; 0200 is an hour later and so comes first.
    Make("KP207_V0101.SFL", PlainSfl({"A"}), kNineThirty);
    Make("KP207_V0102.SFL", PlainSfl({"B"}), kNineThirty);
    Make("KP207_V0200.SFL", PlainSfl(kPreamble), kTenThirty);
    // A saved port: which ports a probe finds is the machine's (on Windows its COM names).
    uitest::WriteFile(folder.File("PLV724.ini"), "7");

    TfrmMain w;
    EXPECT_EQ(w.windowTitle(), "PLV724 for QT-418 Series");
    EXPECT_EQ(w.Label2->text(), "PLV724 Ver.2.01");
    EXPECT_EQ(w.State().settingsPath, "PLV724.ini");
    EXPECT_EQ(w.State().productName, "PLV724");
    EXPECT_EQ(w.size(), QSize(617, 397));
    // The folder as the system writes it (backslashes on Windows).
    EXPECT_EQ(w.StatusPanel0->text(), QDir::toNativeSeparators(folder.Path()));
    EXPECT_EQ(w.grdFileList->Cell(0, 0), "SFL File");
    EXPECT_EQ(w.grdFileList->Cell(1, 0), "Date");
    // The latest date comes first; with equal dates the higher name does, so 0102 stands above
    // 0101.
    EXPECT_EQ(Listed(w),
              (std::vector<QString>{"KP207_V0200.SFL", "KP207_V0102.SFL", "KP207_V0101.SFL"}));
    EXPECT_EQ(w.grdFileList->Cell(1, 1), "2024/05/09 10:30:00");
    EXPECT_EQ(w.grdFileList->FixedRows(), 1);
    EXPECT_EQ(w.grdFileList->Row(), 1);
    EXPECT_EQ(w.State().selectedFileName, "KP207_V0200.SFL");
    EXPECT_EQ(w.Memo1->toPlainText(), Expected(kPreamble, "KP207_V0200.SFL"));
    EXPECT_TRUE(w.btnWRITE->isEnabled());
    EXPECT_EQ(w.Label3->text(), "COM Port:COM7");
    EXPECT_FALSE(w.imgGreen->isHidden());
    EXPECT_TRUE(w.imgRed->isHidden());
    EXPECT_TRUE(w.imgYellow->isHidden());
    EXPECT_TRUE(boxes.Shown().empty());
}

// With no files the title row is the only row. It is then not fixed, and the highlight rests on
// row 0.
TEST_F(MainWindowTest, EmptyFolderKeepsTheTitleRowSelectableAndWriteDisabled) {
    TfrmMain w;
    EXPECT_EQ(w.grdFileList->RowCount(), 1);
    EXPECT_EQ(w.grdFileList->FixedRows(), 0);
    EXPECT_EQ(w.grdFileList->Row(), 0);
    EXPECT_EQ(w.grdFileList->Cell(0, 0), "SFL File");
    EXPECT_EQ(w.grdFileList->Cell(1, 0), "Date");
    EXPECT_FALSE(w.btnWRITE->isEnabled());
    EXPECT_TRUE(w.Memo1->toPlainText().isEmpty());
    // The name is taken from the highlighted row, here the title cell, while the disabled WRITE
    // keeps it from being used as a file.
    EXPECT_EQ(w.State().selectedFileName, "SFL File");
}

// Selecting a file without a marker line switches WRITE off, and selecting a good file afterwards
// does not switch it on again. Only a reload does.
TEST_F(MainWindowTest, FileWithoutMarkerDisablesWriteUntilReload) {
    Make("KP207_V0200.SFL", PlainSfl(kPreamble), kTenThirty);
    Make("KP207_V0100.SFL", "just a note\r\nno records here\r\n", kNineThirty);
    TfrmMain w;
    ASSERT_EQ(Listed(w), (std::vector<QString>{"KP207_V0200.SFL", "KP207_V0100.SFL"}));
    EXPECT_TRUE(w.btnWRITE->isEnabled());

    Select(w, 2);
    EXPECT_EQ(w.State().selectedFileName, "KP207_V0100.SFL");
    EXPECT_FALSE(w.btnWRITE->isEnabled());
    EXPECT_TRUE(w.Memo1->toPlainText().isEmpty());

    Select(w, 1);  // a good file shows, but WRITE stays off
    EXPECT_EQ(w.Memo1->toPlainText(), Expected(kPreamble, "KP207_V0200.SFL"));
    EXPECT_FALSE(w.btnWRITE->isEnabled());

    // Reload highlights row 1 again, which is the good file; the note is still in the list but is
    // not read.
    w.btnReloadClick();
    EXPECT_TRUE(w.btnWRITE->isEnabled());
    EXPECT_EQ(w.grdFileList->Row(), 1);
}

TEST_F(MainWindowTest, BadHexFieldShowsErrorReportAndPreambleWithoutChecksum) {
    // Seven valid pairs and then "ZZ", which is the text the conversion error quotes.
    Make("KP207_V0300.SFL", PlainSfl(kPreamble, "00112233445566ZZ"), kNineThirty);
    uitest::WriteFile(folder.File("PLV724.ini"), "7");  // not the machine's ports
    // Queued before the window exists, because the constructor reads the file and raises the box.
    boxes.Answer(dialogs::Answer::Ok);
    TfrmMain w;
    ASSERT_EQ(boxes.Shown().size(), 1u);
    const auto& box = boxes.Shown().front();
    EXPECT_EQ(box.text, "'$ZZ' is not a valid integer value");
    EXPECT_EQ(box.caption, "PLV724 for QT-418 Series");
    EXPECT_EQ(box.icon, dialogs::Icon::Error);
    EXPECT_EQ(box.buttons, unsigned{dialogs::kOk});
    EXPECT_EQ(box.left, std::nullopt) << "centred";
    QString preambleOnly;
    for (const auto& line : kPreamble) preambleOnly += QString::fromStdString(line) + u'\n';
    // The preamble's own last line is empty, so the text still ends in one newline after the chop:
    // "Version 1.02  2024-05-09\n".
    preambleOnly.chop(1);
    EXPECT_EQ(w.Memo1->toPlainText(), preambleOnly);
    // The rest of the start-up still ran.
    EXPECT_EQ(w.Label3->text(), "COM Port:COM7");
    EXPECT_FALSE(w.imgGreen->isHidden());
    // The reply timer may have run out while the box was handled, so either state shows that the
    // start-up got as far as starting it.
    EXPECT_TRUE(w.State().TimerCom.isActive() || w.State().timeoutFlag);
}

TEST_F(MainWindowTest, ClicksOnARowShowItClicksOnTheTitleRowReadNothing) {
    Make("KP207_V0100.SFL", PlainSfl({"older"}), kNineThirty);
    Make("KP207_V0200.SFL", PlainSfl(kPreamble), kTenThirty);
    TfrmMain w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_EQ(Listed(w), (std::vector<QString>{"KP207_V0200.SFL", "KP207_V0100.SFL"}));
    // Clicks in the viewport's coordinates on the middle of the first cell; row 0 is the title
    // row.
    const auto click = [&](int row) {
        const QRect cell = w.grdFileList->visualRect(w.grdFileList->model()->index(row, 0));
        QTest::mouseClick(w.grdFileList->viewport(), Qt::LeftButton, {}, cell.center());
    };
    click(2);
    EXPECT_EQ(w.State().selectedFileName, "KP207_V0100.SFL");
    EXPECT_TRUE(w.Memo1->toPlainText().startsWith("older\n"));
    // The file goes away: a click on the title row must not read it again.
    ASSERT_TRUE(QFile::remove(folder.File("KP207_V0100.SFL")));
    click(0);
    // The highlight stays on the row whose file was deleted, and the missing box shows that the
    // file was not opened again.
    EXPECT_EQ(w.grdFileList->Row(), 2);
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_TRUE(w.Memo1->toPlainText().startsWith("older\n"));
    click(1);
    EXPECT_EQ(w.State().selectedFileName, "KP207_V0200.SFL");
    EXPECT_EQ(w.Memo1->toPlainText(), Expected(kPreamble, "KP207_V0200.SFL"));
}

// Every way the highlight can move: afterwards the highlighted row is the selected file and
// the memo shows that file. Rows move when dragged; right and middle buttons select nothing.
TEST_F(MainWindowTest, HighlightedRowIsAlwaysTheSelectedFileAndTheMemoShowsIt) {
    // Each file has a preamble of its own, so the memo text tells which file was read last.
    const std::map<std::string, std::vector<std::string>> preambles = {
        {"KP207_V0100.SFL", {"one"}},
        {"KP207_V0200.SFL", {"two"}},
        {"KP207_V0300.SFL", {"three"}},
        {"KP207_V0400.SFL", {"four"}},
        {"KP207_V0900.SFL", {"nine"}}};
    // The files are dated 8, 9, 10 and 11 o'clock, so 0400 is the newest and the rows 1 to 4 begin
    // as 0400, 0300, 0200, 0100.
    int hour = 8;
    for (const char* name :
         {"KP207_V0100.SFL", "KP207_V0200.SFL", "KP207_V0300.SFL", "KP207_V0400.SFL"}) {
        Make(name, PlainSfl(preambles.at(name)), QDateTime(QDate(2024, 5, 9), QTime(hour++, 0, 0)));
    }
    uitest::WorkFolder other;
    uitest::WriteFile(other.File("KP207_V0900.SFL"), PlainSfl(preambles.at("KP207_V0900.SFL")));
    const QString otherPath = other.Path();
    // The second folder became the current directory when it was built; the window has to start in
    // the first.
    QDir::setCurrent(folder.Path());

    TfrmMain w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ui::TStringGrid& grid = *w.grdFileList;
    ASSERT_EQ(Listed(w), (std::vector<QString>{"KP207_V0400.SFL", "KP207_V0300.SFL",
                                               "KP207_V0200.SFL", "KP207_V0100.SFL"}));
    QWindow* window = w.windowHandle();
    // Gives window coordinates, since the mouse events go to the native window. It works by
    // position, so after a drag the same row number can mean another file.
    const auto rowAt = [&](int row) {
        const QRect cell = grid.visualRect(grid.model()->index(row, 0));
        return grid.viewport()->mapTo(&w, cell.center());
    };
    const QPoint belowLastRow =
        grid.viewport()->mapTo(&w, QPoint(60, grid.viewport()->height() - 6));
    const QPoint overClose = w.btnClose->mapTo(&w, QPoint(10, 10));
    const QPoint outsideWindow(-40, -30);
    const auto click = [&](Qt::MouseButton button, QPoint at, Qt::KeyboardModifiers mods = {}) {
        QTest::mouseMove(window, at);
        QTest::mousePress(window, button, mods, at);
        QTest::mouseRelease(window, button, mods, at);
    };
    // Moves in quarters, so the pointer passes over what lies between. The step is rounded, which
    // is why the last move goes to the target itself.
    const auto drag = [&](Qt::MouseButton button, QPoint from, QPoint to) {
        QTest::mouseMove(window, from);
        QTest::mousePress(window, button, {}, from);
        const QPoint step = (to - from) / 4;
        for (int i = 1; i < 4; ++i)
            QTest::mouseMove(window, from + step * i);
        QTest::mouseMove(window, to);
        QTest::mouseRelease(window, button, {}, to);
    };
    const auto key = [&](Qt::Key k, Qt::KeyboardModifiers mods = {}) {
        QTest::keyClick(&grid, k, mods);
    };
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&grid);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->tableInterface(), nullptr);
    // Toggles a cell the way assistive technology would, without mouse or keyboard. The fatal
    // checks leave only the lambda, and the loop's own checks then judge the result.
    const auto toggleCell = [&](int row) {
        QAccessibleInterface* cell = table->tableInterface()->cellAt(row, 0);
        ASSERT_NE(cell, nullptr);
        ASSERT_NE(cell->actionInterface(), nullptr);
        cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    };
    // The boundary between the two columns, at a height inside the title row, where a drag changes
    // the column width.
    const QPoint edge0 = grid.viewport()->mapTo(&w, QPoint(grid.columnWidth(0), 9));

    struct Step {
        const char* what;
        std::function<void()> act;
        const char* highlighted;  // the file expected under the highlight afterwards
    };
    // The steps build on one another, so one that moves a row or the highlight changes what the
    // later ones must expect. The drags run 0400 0300 0200 0100, then 0300 0400 0200 0100, then
    // 0300 0200 0100 0400 as the release below the list puts the row last, then 0200 0100 0400
    // 0300, and then 0400 0200 0100 0300 as the release above the window puts it first. Reload
    // brings the date order back, with 0400 on top.
    const std::vector<Step> steps = {
        {"left click on row 3", [&] { click(Qt::LeftButton, rowAt(3)); }, "KP207_V0200.SFL"},
        {"right click on row 1", [&] { click(Qt::RightButton, rowAt(1)); }, "KP207_V0200.SFL"},
        {"middle click on row 2", [&] { click(Qt::MiddleButton, rowAt(2)); }, "KP207_V0200.SFL"},
        {"right drag from row 4 out of the grid",
         [&] { drag(Qt::RightButton, rowAt(4), overClose); }, "KP207_V0200.SFL"},
        {"left click on the title row", [&] { click(Qt::LeftButton, rowAt(0)); },
         "KP207_V0200.SFL"},
        {"left click below the last row", [&] { click(Qt::LeftButton, belowLastRow); },
         "KP207_V0200.SFL"},
        {"left double click on row 4",
         [&] { QTest::mouseDClick(window, Qt::LeftButton, {}, rowAt(4)); }, "KP207_V0100.SFL"},
        {"ctrl click on the highlighted row",
         [&] { click(Qt::LeftButton, rowAt(4), Qt::ControlModifier); }, "KP207_V0100.SFL"},
        // Drags carry the pressed row: 0400 to row 2.
        {"left drag from row 1 released on row 2",
         [&] { drag(Qt::LeftButton, rowAt(1), rowAt(2)); }, "KP207_V0400.SFL"},
        {"left drag from row 2 released below the last row",
         [&] { drag(Qt::LeftButton, rowAt(2), belowLastRow); }, "KP207_V0400.SFL"},
        {"left drag from row 1 released outside the grid",
         [&] { drag(Qt::LeftButton, rowAt(1), overClose); }, "KP207_V0300.SFL"},
        {"left drag from row 3 released outside the window",
         [&] { drag(Qt::LeftButton, rowAt(3), outsideWindow); }, "KP207_V0400.SFL"},
        // Now 0400, 0200, 0100, 0300.
        {"down arrow", [&] { key(Qt::Key_Down); }, "KP207_V0200.SFL"},
        {"end", [&] { key(Qt::Key_End); }, "KP207_V0300.SFL"},
        {"up arrow", [&] { key(Qt::Key_Up); }, "KP207_V0100.SFL"},
        {"home", [&] { key(Qt::Key_Home); }, "KP207_V0400.SFL"},
        {"up arrow on the first file", [&] { key(Qt::Key_Up); }, "KP207_V0400.SFL"},
        {"page down", [&] { key(Qt::Key_PageDown); }, "KP207_V0300.SFL"},
        {"page up", [&] { key(Qt::Key_PageUp); }, "KP207_V0400.SFL"},
        {"ctrl+end", [&] { key(Qt::Key_End, Qt::ControlModifier); }, "KP207_V0300.SFL"},
        {"ctrl+home", [&] { key(Qt::Key_Home, Qt::ControlModifier); }, "KP207_V0400.SFL"},
        {"ctrl+space on the highlighted row", [&] { key(Qt::Key_Space, Qt::ControlModifier); },
         "KP207_V0400.SFL"},
        {"accessibility: toggle row 3", [&] { toggleCell(3); }, "KP207_V0100.SFL"},
        {"accessibility: toggle the highlighted row", [&] { toggleCell(3); }, "KP207_V0100.SFL"},
        {"accessibility: select row 2", [&] { table->tableInterface()->selectRow(2); },
         "KP207_V0200.SFL"},
        {"accessibility: select the title row", [&] { table->tableInterface()->selectRow(0); },
         "KP207_V0200.SFL"},
        {"accessibility: unselect the highlighted row",
         [&] { table->tableInterface()->unselectRow(2); }, "KP207_V0200.SFL"},
        {"drag a column edge in the title row",
         [&] { drag(Qt::LeftButton, edge0, edge0 + QPoint(30, 0)); }, "KP207_V0200.SFL"},
        {"reload", [&] { w.btnReload->click(); }, "KP207_V0400.SFL"},
        {"browse",
         [&] {
             // The folder has to be queued before the click, because the picker is answered within
             // it.
             boxes.Pick(otherPath);
             w.btnBrowse->click();
         },
         "KP207_V0900.SFL"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        QCoreApplication::processEvents();
        // Asks the view's selection model, not the grid's own Row(), so a highlight that drifts
        // from the current row is noticed.
        const QModelIndexList highlighted = grid.selectionModel()->selectedRows();
        ASSERT_EQ(highlighted.size(), 1);
        const int row = highlighted.front().row();
        EXPECT_EQ(row, grid.Row());
        const std::string name = grid.Cell(0, row).toStdString();
        EXPECT_EQ(name, s.highlighted);
        EXPECT_EQ(w.State().selectedFileName, name);
        ASSERT_TRUE(preambles.count(name) == 1);
        // After the browse step this still finds the file, because Browse also changes the current
        // directory.
        EXPECT_EQ(w.Memo1->toPlainText(), Expected(preambles.at(name), name));
        EXPECT_TRUE(boxes.Shown().empty());
    }
    // The 30 pixels of the edge drag are still there after the reload and the change of folder.
    EXPECT_EQ(grid.columnWidth(0), 133 + 30);
}

// WCAG contrast ratio of two colours.
double Contrast(const QColor& a, const QColor& b) {
    // Turns each sRGB channel into linear light and weighs the three by how bright the eye sees
    // them; the weights add up to 1.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top whichever argument it is, so the result runs from 1 for equal
    // colours to 21 for black on white: 1.05 / 0.05.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(MainWindowTest, MemoIsDisplayOnlyReadableAndScrollsToTheChecksumLine) {
    // Forty lines are more than the memo can show at once, which the scrolling part below relies
    // on.
    std::vector<std::string> longPreamble;
    for (int i = 1; i <= 40; ++i)
        longPreamble.push_back("Release note line " + std::to_string(i));
    Make("KP207_V0100.SFL", PlainSfl(longPreamble), kNineThirty);
    TfrmMain w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QPlainTextEdit& memo = *w.Memo1;
    const QString shown = Expected(longPreamble, "KP207_V0100.SFL");
    ASSERT_EQ(memo.toPlainText(), shown);

    // Display only: no editing, no caret, no place in the tab order.
    EXPECT_TRUE(memo.isReadOnly());
    EXPECT_EQ(memo.textInteractionFlags(), Qt::NoTextInteraction);
    EXPECT_EQ(memo.focusPolicy() & Qt::TabFocus, 0);
    // The input goes straight to the viewport, so it is the memo itself that has to ignore it,
    // even if it has no focus.
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    QTest::keyClicks(memo.viewport(), "typed");
    QTest::keyClick(memo.viewport(), Qt::Key_Delete);
    EXPECT_EQ(memo.toPlainText(), shown);
    EXPECT_FALSE(memo.hasFocus());
    EXPECT_FALSE(memo.textCursor().hasSelection());
    w.btnReload->setFocus();
    // Walks the tab order from Reload by hand. Widgets that Tab would pass over, being disabled,
    // hidden or without tab focus, are skipped, and the memo must not turn up at any stop.
    for (int i = 0; i < 12; ++i) {
        QWidget* next =
            QApplication::focusWidget() ? QApplication::focusWidget()->nextInFocusChain() : nullptr;
        while (next != nullptr && (!(next->focusPolicy() & Qt::TabFocus) || !next->isEnabled() ||
                                   !next->isVisible())) {
            next = next->nextInFocusChain();
        }
        ASSERT_NE(next, nullptr);
        EXPECT_NE(next, &memo);
        EXPECT_FALSE(memo.isAncestorOf(next));
        next->setFocus(Qt::TabFocusReason);
    }

    // The text in the normal text colour: at least 4.5:1 against its ground, as set and as
    // drawn, also while the write procedure holds the window disabled.
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled window" : "disabled window");
        w.setEnabled(enabled);
        // Disabling the window disables the memo with it, and Qt then paints from the Disabled
        // colour group.
        const QPalette::ColorGroup group = memo.isEnabled() ? QPalette::Active : QPalette::Disabled;
        EXPECT_GE(Contrast(memo.palette().color(group, QPalette::Text),
                           memo.palette().color(group, QPalette::Base)),
                  4.5);
        const QImage drawn = memo.viewport()->grab().toImage();
        // A pixel near the bottom right corner stands for the background.
        const QColor ground = drawn.pixelColor(drawn.width() - 2, drawn.height() - 2);
        // Smoothed glyph edges blend into the ground, so the strongest pixel counts and not an
        // average. The search starts from 1.0, the lowest ratio there is.
        double best = 1.0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x)
                best = std::max(best, Contrast(drawn.pixelColor(x, y), ground));
        }
        EXPECT_GE(best, 4.5);
    }
    // The wheel has to reach an enabled memo.
    w.setEnabled(true);

    // A preamble longer than the memo scrolls with the wheel, up to its first line and down
    // to the checksum line.
    QScrollBar* bar = memo.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Sends one wheel notch of 120 at a time until the bar reaches the wanted value. After 100
    // notches it gives up, so a bar that does not move fails the comparison and does not hang the
    // test.
    const auto roll = [&](int delta, int until) {
        for (int i = 0; i < 100 && bar->value() != until; ++i) {
            const QPointF at(20, 20);
            QWheelEvent wheel(at, memo.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(memo.viewport(), &wheel);
        }
        return bar->value();
    };
    EXPECT_EQ(roll(120, 0), 0);
    EXPECT_EQ(memo.cursorForPosition(QPoint(5, 4)).block().blockNumber(), 0);
    EXPECT_EQ(roll(-120, bar->maximum()), bar->maximum());
    // The block at the bottom edge of the view has to be the document's last one, which holds the
    // checksum.
    const QTextBlock bottom =
        memo.cursorForPosition(QPoint(5, memo.viewport()->height() - 4)).block();
    EXPECT_EQ(bottom.blockNumber(), memo.document()->blockCount() - 1);
    EXPECT_TRUE(bottom.text().contains(QStringLiteral("[CHECK SUM]")))
        << bottom.text().toStdString();
}

// The prefix is accepted all in capitals or all in small letters. A file with mixed case is still
// listed, but its memo stays empty.
TEST_F(MainWindowTest, OnlyTheTwoSpellingsOfTheCodePrefixAreShown) {
    struct Case {
        const char* name;
        bool shown;
    };
    for (const Case& c : {Case{"KP207_V0100.SFL", true}, Case{"kp207_v0100.sfl", true},
                          Case{"Kp207_V0100.SFL", false}, Case{"kP207_V0100.SFL", false}}) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own, so the list holds one file and names that differ
        // only in case cannot collide.
        uitest::WorkFolder own;
        uitest::WriteFile(own.File(c.name), PlainSfl(kPreamble));
        TfrmMain w;
        ASSERT_EQ(Listed(w), std::vector<QString>{QString::fromLatin1(c.name)});
        EXPECT_EQ(w.Memo1->toPlainText().isEmpty(), !c.shown);
        EXPECT_TRUE(w.btnWRITE->isEnabled());  // as Reload gave it
    }
}

TEST_F(MainWindowTest, HintsFollowTheMouse) {
    TfrmMain w;
    // Sends the event straight to the widget without a platform pointer, so the window does not
    // need to be shown; from there Qt's own rules decide which parent sees it.
    const auto move = [](QWidget* over) {
        QMouseEvent e(QEvent::MouseMove, QPointF(3, 3), over->mapToGlobal(QPointF(3, 3)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(over, &e);
    };
    const QString writeHint = QStringLiteral(
        "When you click on this button, the firmware writing process begins.\n"
        "Before clicking on the button, follow the steps below.\n"
        "1. Disconnect the DC cable.\n"
        "2. Connect a D-sub 9 pin straight cable.\n"
        "3. Turn \"S3002\" on.\n"
        "4. Connect the DC cable to the radio.");
    struct Step {
        QWidget* over;
        QString label;
    };
    // The order matters, because a control without a hint leaves the last text standing: Reload
    // repeats the one for Close, and the status bar and Browse repeat the one for WRITE. Panel1 in
    // between clears it.
    const std::vector<Step> steps = {
        {w.grdFileList->viewport(), "Choose the file which should written."},
        {w.btnConfig, "Select the COM port which is connected to the radio."},
        {w.btnClose, "Exit from the program."},
        {w.btnReload, "Exit from the program."},  // no hint of its own: the last stays
        {w.Panel1, ""},
        {w.btnWRITE, writeHint},
        {w.StatusBar1, writeHint},
        {w.btnBrowse, writeHint},
    };
    // The folder is empty, so the window started with WRITE disabled.
    w.btnWRITE->setEnabled(true);
    for (const Step& s : steps) {
        move(s.over);
        EXPECT_EQ(w.Label1->text(), s.label) << s.over->accessibleName().toStdString();
    }
    // A disabled WRITE is no control to the mouse: the panel under it clears the hint.
    w.btnWRITE->setEnabled(false);
    move(w.btnWRITE);
    EXPECT_EQ(w.Label1->text(), "");
    // The constant breaks its lines with \r\n, while the label shows \n. The last line and the
    // break before it take 39 characters, so finding them at 254 - 39 = 215 shows that nothing
    // follows them.
    EXPECT_EQ(std::string(app::kHintWrite).size(), 254u);
    EXPECT_EQ(std::string(app::kHintWrite).find("\r\n4. Connect the DC cable to the radio."), 254u - 39u);
}

// Moves of the real pointer, routed by the platform as a user's would be.
TEST_F(MainWindowTest, HintsFollowThePointerAndADisabledWindowKeepsItsText) {
    TfrmMain w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Moves the pointer on the native window and lets the platform find the widget below, in
    // contrast to the test above, which picks the receiver itself.
    const auto over = [&](QWidget* c) {
        QTest::mouseMove(w.windowHandle(), c->mapTo(&w, QPoint(5, 5)));
        QCoreApplication::processEvents();
    };
    const QString closeHint = QString::fromLatin1(app::kHintClose);
    const QString listHint = QString::fromLatin1(app::kHintFileList);
    struct Step {
        QWidget* over;
        QString label;
    };
    // Here too each expectation depends on the row before. The Config hint is still standing when
    // the pointer reaches WRITE, so the empty text there shows that it was cleared.
    const std::vector<Step> steps = {
        {w.btnClose, closeHint},
        {w.btnReload, closeHint},  // no hint of its own
        {w.Label2, closeHint},     // a label is no panel
        {w.grdFileList->viewport(), listHint},
        {w.Memo1, ""},             // display only: the panel beneath answers
        {w.btnConfig, QString::fromLatin1(app::kHintConfig)},
        {w.Panel7, QString::fromLatin1(app::kHintConfig)},
        {w.btnWRITE, ""},          // disabled: no files here
    };
    // The platform drops a move to where the pointer already is: start from elsewhere.
    QTest::mouseMove(w.windowHandle(), QPoint(300, 180));
    for (const Step& s : steps) {
        over(s.over);
        EXPECT_EQ(w.Label1->text().toStdString(), s.label.toStdString()) << s.over->metaObject()->className();
    }

    // The write procedure disables the window; its message stays wherever the pointer goes.
    w.WriteBegins();
    // Set after WriteBegins; from here on only the window's own code may change the panel, not the
    // pointer.
    w.SetStepText("3. Turn \"S3002\" on.");
    for (QWidget* c : {static_cast<QWidget*>(w.grdFileList->viewport()), static_cast<QWidget*>(w.btnConfig),
                       static_cast<QWidget*>(w.btnClose), static_cast<QWidget*>(w.btnWRITE),
                       static_cast<QWidget*>(w.Memo1), static_cast<QWidget*>(w.Panel1)}) {
        over(c);
        EXPECT_EQ(w.Label1->text().toStdString(), "3. Turn \"S3002\" on.") << c->metaObject()->className();
    }
    w.WriteEnds();
    // The pointer was last over Panel1, so this is a real move and shows that the hints work
    // again.
    over(w.btnClose);
    EXPECT_EQ(w.Label1->text(), closeHint);
}

TEST_F(MainWindowTest, ActivatingTheWindowUnderAModalBoxBringsTheBoxToTheFront) {
    // Without the test mode ShowMessageAt opens a real modal box; the mode is entered again at the
    // end for the tests that follow.
    dialogs::testhook::Leave();  // a real box
    TfrmMain w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    bool frontAgain = false;
    // Set up beforehand because ShowMessageAt blocks. The lambda runs inside the box's own event
    // loop, and closing the box there is what lets the call return.
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr) {
            ADD_FAILURE() << "no message box";
            return;
        }
        EXPECT_TRUE(w.isEnabled());  // blocked by the box, not disabled
        uitest::WaitFor([&] { return QApplication::activeWindow() == box; });
        w.activateWindow();
        // The result is ignored on purpose: the box may take the front back before the main window
        // is ever seen as active. What counts is the wait that follows.
        uitest::WaitFor([&] { return QApplication::activeWindow() == &w; }, 200);
        frontAgain = uitest::WaitFor([&] { return QApplication::activeWindow() == box; });
        box->close();
    });
    ui::ShowMessageAt("Problem on COM port", TMsgDlgType::mtError, mbOK, w.x() + 150, w.y() + 150);
    EXPECT_TRUE(frontAgain);
    dialogtest::EnterTestMode();
}

TEST_F(MainWindowTest, FolderAndTextsShowAsTheyAreNeverAsMarkup) {
    uitest::WorkFolder marked;  // the current directory from here on
    // A folder name that would start bold text if a label took it for markup.
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("<b>fw")));
    ASSERT_TRUE(QDir::setCurrent(QStringLiteral("<b>fw")));
    TfrmMain w;
    EXPECT_TRUE(w.StatusPanel0->text().endsWith(QStringLiteral("/<b>fw")));
    for (const QLabel* label : {w.StatusPanel0, w.Label1, w.Label2, w.Label3}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
}

TEST_F(MainWindowTest, LampCodesShowOneLampOrChangeNothing) {
    TfrmMain w;
    struct Case {
        int code;
        bool green, red, yellow;
    };
    const std::vector<Case> cases = {
        {2, false, true, false}, {0, false, true, false},  {4, false, false, true},
        {1, false, false, true}, {3, false, false, true},  {5, true, false, false},
        {6, true, false, false}, {-1, true, false, false},
    };
    // The codes run one after the other without a reset. 2, 4 and 5 each change the lamp, and the
    // codes that follow them expect the lamp they left: 0 red, 1 and 3 yellow, 6 and -1 green.
    for (const Case& c : cases) {
        w.SetStatusLamp(c.code);
        EXPECT_EQ(!w.imgGreen->isHidden(), c.green) << c.code;
        EXPECT_EQ(!w.imgRed->isHidden(), c.red) << c.code;
        EXPECT_EQ(!w.imgYellow->isHidden(), c.yellow) << c.code;
    }
    EXPECT_EQ(w.imgGreen->accessibleName(), "green");
    EXPECT_EQ(w.imgRed->accessibleName(), "red");
    EXPECT_EQ(w.imgYellow->accessibleName(), "yellow");
    EXPECT_EQ(w.imgGreen->geometry(), QRect(592, 7, 16, 16));
}

TEST_F(MainWindowTest, ADisabledWindowKeepsItsLampColourAndReadableTexts) {
    TfrmMain w;
    w.show();
    // The working status shows the red lamp, the one examined below.
    w.SetStatus(TRadioStatus::Working);
    w.SetStepText("No acknowledgement from the radio.");
    w.WriteBegins();
    // Makes sure that the lamp really is disabled; otherwise the colour check would say nothing.
    ASSERT_FALSE(w.imgRed->isEnabled());
    const QColor centre = w.imgRed->grab().toImage().pixelColor(ui::kLampSize / 2, ui::kLampSize / 2 + 2);
    // A greyed picture has nearly equal channels, so red at more than twice green rules it out.
    EXPECT_GT(centre.red(), 2 * centre.green()) << centre.name().toStdString();  // red, not grey
    for (const QLabel* label : {w.Label1, w.Label2, w.Label3, w.StatusPanel0}) {
        const QPalette& p = label->palette();
        // Same colour in both groups, so disabling the window does not pale the text.
        EXPECT_EQ(p.color(QPalette::Disabled, QPalette::WindowText),
                  p.color(QPalette::Active, QPalette::WindowText));
    }
    w.WriteEnds();
}

TEST_F(MainWindowTest, ProgressBarRunsOverTheBlocksInTheWritesGreen) {
    TfrmMain w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_TRUE(w.ProgressBar->isHidden());

    // One block: no busy animation, and full once that block is sent.
    w.SetProgress(0, 1);
    EXPECT_FALSE(w.ProgressBar->isHidden());
    // Qt shows a busy animation when minimum and maximum are both 0, and that is what the indices
    // of a single block, 0 to 0, would give. The range therefore has to be wider than the index
    // rule alone would make it.
    EXPECT_LT(w.ProgressBar->minimum(), w.ProgressBar->maximum());
    EXPECT_EQ(w.ProgressBar->value(), w.ProgressBar->minimum());
    w.SetProgress(1, 1);
    EXPECT_EQ(w.ProgressBar->value(), w.ProgressBar->maximum());

    // The range is the blocks' indices; the position, the last block sent.
    w.SetProgress(0, 3072);
    EXPECT_EQ(w.ProgressBar->minimum(), 0);
    EXPECT_EQ(w.ProgressBar->maximum(), 3071);
    EXPECT_EQ(w.ProgressBar->value(), 0);
    // Six blocks sent means that index 5 was the last. With none sent the value stays at 0 and
    // does not become -1.
    w.SetProgress(6, 3072);
    EXPECT_EQ(w.ProgressBar->value(), 5);
    w.SetProgress(3072, 3072);
    EXPECT_EQ(w.ProgressBar->value(), 3071);

    // What the user sees of a full bar: the write's green (0x6B, 0xC2, 0x2E) in its middle.
    const QImage bar = w.ProgressBar->grab().toImage();
    const QColor middle = bar.pixelColor(bar.width() / 2, bar.height() / 2);
    // Allows 24 steps either way for each channel, so red may lie between 83 and 131, green
    // between 170 and 218 and blue between 22 and 70.
    EXPECT_LE(std::abs(middle.red() - 0x6B), 24) << middle.name().toStdString();
    EXPECT_LE(std::abs(middle.green() - 0xC2), 24) << middle.name().toStdString();
    EXPECT_LE(std::abs(middle.blue() - 0x2E), 24) << middle.name().toStdString();

    w.HideProgress();
    EXPECT_TRUE(w.ProgressBar->isHidden());
}

TEST_F(MainWindowTest, ReplyTimerRaisesTheTimeoutFlagAndStops) {
    TfrmMain w;
    EXPECT_EQ(w.State().TimerCom.interval(), 500);
    EXPECT_TRUE(w.State().TimerCom.isActive());
    // The flag cannot be up yet, because a timer fires only from the event loop and none has run
    // since the constructor started it.
    EXPECT_FALSE(w.State().timeoutFlag);
    // WaitFor processes events until the condition holds, which gives the timer its chance to
    // fire.
    EXPECT_TRUE(uitest::WaitFor([&] { return w.State().timeoutFlag; }));
    EXPECT_FALSE(w.State().TimerCom.isActive());
}

TEST_F(MainWindowTest, BrowseChangesFolderAndReloadsCancelChangesNothing) {
    uitest::WorkFolder other;  // now the current directory
    uitest::WriteFile(other.File("KP207_V0500.SFL"), PlainSfl(kPreamble));
    const QString otherPath = other.Path();
    QDir::setCurrent(folder.Path());
    TfrmMain w;
    ASSERT_EQ(w.grdFileList->RowCount(), 1);

    // An empty optional stands for a picker that was cancelled.
    boxes.Pick(std::nullopt);
    w.btnBrowseClick();
    EXPECT_EQ(w.WorkingFolder(), folder.Path());
    EXPECT_EQ(QDir::currentPath(), folder.Path());

    // A folder that cannot be entered is treated like a cancel: the working folder stays as it
    // was.
    boxes.Pick(folder.Path() + "/does-not-exist");
    w.btnBrowseClick();
    EXPECT_EQ(w.WorkingFolder(), folder.Path());

    boxes.Pick(otherPath);
    w.btnBrowseClick();
    // All three clicks opened a picker, so the two unchanged results above come from its answers.
    EXPECT_EQ(dialogs::testhook::Pickers().size(), 3u);
    EXPECT_EQ(w.WorkingFolder(), otherPath);
    // The process moves along with the window, which matters because files are opened by names
    // relative to the current directory.
    EXPECT_EQ(QDir::currentPath(), otherPath);
    EXPECT_EQ(w.StatusPanel0->text(), otherPath);
    EXPECT_EQ(Listed(w), std::vector<QString>{"KP207_V0500.SFL"});
    EXPECT_TRUE(w.btnWRITE->isEnabled());
    EXPECT_FALSE(w.Memo1->toPlainText().isEmpty());
}

TEST_F(MainWindowTest, DisabledWindowRefusesToCloseAndKeepsTheBusyDialogUsable) {
    TfrmMain w;
    w.show();
    w.WriteBegins();
    // Opened while the main window is already disabled, and it has to stay enabled so that its
    // button can still be used.
    w.BusyBegins("PLV724");
    ASSERT_NE(w.BusyDialog(), nullptr);
    EXPECT_TRUE(w.BusyDialog()->isEnabled());
    EXPECT_EQ(w.BusyDialog()->windowTitle(), "PLV724");
    // The refusal depends on the disabled state alone; once WriteEnds has run, the same call
    // succeeds.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    // Activating the disabled window brings the busy dialog to the front instead.
    ASSERT_TRUE(uitest::WaitFor([&] { return QApplication::activeWindow() == w.BusyDialog(); }));
    w.activateWindow();
    // As with the modal box, the main window may be active too briefly to be seen, so only the
    // wait after this one is judged.
    uitest::WaitFor([&] { return QApplication::activeWindow() == &w; }, 200);
    EXPECT_TRUE(uitest::WaitFor([&] { return QApplication::activeWindow() == w.BusyDialog(); }));
    w.WriteEnds();
    // WriteEnds also takes the busy dialog down, without a call to BusyEnds.
    EXPECT_EQ(w.BusyDialog(), nullptr);
    EXPECT_TRUE(w.close());
}

}  // namespace
