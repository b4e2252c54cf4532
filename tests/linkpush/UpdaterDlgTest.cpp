// The dialog itself: its controls and texts, the port at start and its change, the about box,
// and every way out releasing the port.
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <optional>
#include <vector>

#include "tests/linkpush/DialogFixture.h"

namespace linkpush {
namespace {

using namespace std::chrono_literals;
using testing::AccessibleName;
using testing::ShownTexts;

// Drives the dialog through its own widgets while test lines stand behind the COM ports and the
// boxes it raises are recorded rather than shown. A test attaches its lines first and then calls
// MakeDialog, since the dialog already tries COM1 while it starts; after that the test clicks,
// types or changes the port list. Results are read from three places: the dialog's state, the
// recorded messages, and the lines, whose IsFree tells whether the dialog still holds a port.
// Where a box is due, ExpectBoxes comes before the action that raises it.
class UpdaterDlgTest : public testing::DialogFixture {};

TEST(PercentTexts, AtLeastTwoDigits) {
    // The rows sit on both sides of each change of length: 9 gives "09" but 10 gives "10", and 99
    // is followed by the three digits of 100. The percent is itself the index, so the table must
    // reach entry 100.
    const struct {
        std::size_t percent;
        const char* text;
    } cases[] = {{0, "00"}, {5, "05"}, {9, "09"}, {10, "10"}, {42, "42"}, {99, "99"}, {100, "100"}};
    for (const auto& c : cases) {
        EXPECT_EQ(g_percentTexts[c.percent], QString::fromLatin1(c.text)) << c.percent;
    }
}

TEST_F(UpdaterDlgTest, ControlsShowTheirTextsAndAreNamedSo) {
    // Without a line at COM1 the start would raise the port message, and the check for no messages
    // below would fail.
    lineA.Attach();
    MakeDialog();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Linkpush"));
    EXPECT_TRUE(dialogs::testhook::Messages().empty());

    // The percent starts as a plain "0", not as the "00" that g_percentTexts holds for 0.
    const struct {
        QWidget* widget;
        QString shown;
    } controls[] = {
        {dialog->EndButton(), QStringLiteral("End")},
        {dialog->UpdateButton(), QStringLiteral("Update")},
        {dialog->TitleText(), QStringLiteral("Tarn    V3.01                  Orvane Signal")},
        {dialog->PercentText(), QStringLiteral("0")},
    };
    for (const auto& c : controls) {
        EXPECT_EQ(AccessibleName(c.widget), c.shown);
    }
    EXPECT_EQ(dialog->EndButton()->text(), QStringLiteral("End"));
    EXPECT_EQ(dialog->UpdateButton()->text(), QStringLiteral("Update"));
    EXPECT_EQ(dialog->TitleText()->text(),
              QStringLiteral("Tarn    V3.01                  Orvane Signal"));
    EXPECT_EQ(dialog->PercentText()->text(), QStringLiteral("0"));

    QStringList labels;
    // The search also finds labels the dialog has no accessor for, such as "COM Select" and "%",
    // so a new label whose accessible name differs from its text fails here.
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        labels << label->text();
        EXPECT_EQ(AccessibleName(label), label->text());
    }
    EXPECT_TRUE(labels.contains(QStringLiteral("COM Select")));
    EXPECT_TRUE(labels.contains(QStringLiteral("%")));

    // COM1 to COM10, then whatever other ports the system has (the Windows stage's far ends).
    QStringList ports;
    // Starting from 10 makes the first further port COM11 or higher; each later one must exceed
    // the one before, which rules out duplicates and disorder.
    int lastOther = 10;
    for (int i = 0; i < dialog->PortList()->count(); ++i) {
        const QString name = dialog->PortList()->itemText(i);
        if (i < 10) {
            ports << name;
        } else {
            // The item data is the port's index counted from zero: an entry carrying 13 has to
            // read COM14.
            const int n = dialog->PortList()->itemData(i).toInt() + 1;
            EXPECT_EQ(name, QStringLiteral("COM%1").arg(n));
            EXPECT_GT(n, lastOther) << name.toStdString();
            lastOther = n;
        }
    }
    // A list with fewer than ten entries fails here as well, because ports then comes out shorter.
    EXPECT_EQ(ports, QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8",
                                  "COM9", "COM10"}));
    EXPECT_EQ(dialog->PortList()->currentIndex(), 0);
    // The edit field's text is what a screen reader reads as its value.
    EXPECT_EQ(dialog->PortList()->accessibleName(), QStringLiteral("COM Select"));
    EXPECT_EQ(dialog->Progress()->minimum(), 0);
    EXPECT_EQ(dialog->Progress()->maximum(), 100);
    EXPECT_EQ(dialog->Progress()->value(), 0);
    EXPECT_FALSE(AccessibleName(dialog->Progress()).isEmpty());
    EXPECT_TRUE(dialog->EndButton()->isDefault());
}

TEST_F(UpdaterDlgTest, EveryControlIsWhollyVisibleAndNoneCoversAnother) {
    lineA.Attach();
    MakeDialog();
    const QRect client = dialog->rect();
    std::vector<QWidget*> controls;
    // Only direct children have a geometry in the dialog's own coordinates; that of deeper ones is
    // relative to their parent and could not be compared with the client rectangle.
    for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // A child that is a window of its own is placed in screen coordinates, and a hidden one
        // covers nothing, so neither takes part.
        if (child->isWindow() || !child->isVisible()) {
            continue;
        }
        controls.push_back(child);
        const std::string name = AccessibleName(child).toStdString();
        EXPECT_FALSE(child->geometry().isEmpty()) << name;
        EXPECT_TRUE(client.contains(child->geometry())) << name;
        // A text wider than its control would be cut off.
        const QFontMetrics metrics(child->font());
        // A label may fill its contents rectangle exactly, while a button must be larger than its
        // text because its frame needs room too.
        if (auto* label = qobject_cast<QLabel*>(child); label != nullptr) {
            EXPECT_LE(metrics.horizontalAdvance(label->text()), label->contentsRect().width())
                << name;
            EXPECT_LE(metrics.height(), label->contentsRect().height()) << name;
        } else if (auto* button = qobject_cast<QPushButton*>(child); button != nullptr) {
            EXPECT_LT(metrics.horizontalAdvance(button->text()), button->width()) << name;
            EXPECT_LT(metrics.height(), button->height()) << name;
        }
    }
    // End, Update, the port list, its label, the title, the progress bar, the percent and "%".
    EXPECT_GE(controls.size(), 8U);
    // Starting j at i + 1 compares each pair once and no control with itself; eight controls give
    // 28 pairs. Controls that merely touch share no pixel and pass.
    for (std::size_t i = 0; i < controls.size(); ++i) {
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
                << AccessibleName(controls[i]).toStdString() << " and "
                << AccessibleName(controls[j]).toStdString();
        }
    }
}

TEST_F(UpdaterDlgTest, NoPortAtStartIsToldOnceAndAnotherPortCanBeChosen) {
    lineB.Attach();
    // The message comes while MakeDialog is still running, so it has to be expected before that
    // call.
    ExpectBoxes(1);
    MakeDialog();
    ASSERT_EQ(dialogs::testhook::Messages().size(), 1U);
    EXPECT_EQ(dialogs::testhook::Messages()[0].text, QStringLiteral("ＣＯＭポートは使えません"));
    EXPECT_EQ(dialogs::testhook::Messages()[0].caption, MessageCaption());
    EXPECT_EQ(dialogs::testhook::Messages()[0].buttons, unsigned{dialogs::kOk});
    EXPECT_EQ(dialogs::testhook::Messages()[0].icon, dialogs::Icon::None);
    EXPECT_FALSE(dialog->PortOpen());

    // Setting the index from code does not emit activated, which Qt reserves for a choice by the
    // user. The test therefore emits it by hand after moving the index, in the order a real choice
    // would follow.
    dialog->PortList()->setCurrentIndex(1);
    emit dialog->PortList()->activated(1);
    EXPECT_TRUE(dialog->PortOpen());
    EXPECT_EQ(dialog->PortIndex(), 1);
    // Still the one message from the start: a port that opens is not commented on.
    EXPECT_EQ(dialogs::testhook::Messages().size(), 1U);
    EXPECT_FALSE(lineB.IsFree());

    QTest::mouseClick(dialog->EndButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->PortOpen());
    EXPECT_TRUE(lineB.IsFree());
}

// The box as it really opens: its caption, text, buttons and icon.
TEST_F(UpdaterDlgTest, TheMessageBoxShowsTheProgramsNameAsItsCaption) {
    dialogs::testhook::Leave();  // the real box
    QString caption;
    QString shownText;
    QStringList buttons;
    // NoIcon has the value 0, so starting at -1 keeps a box that was never read from passing the
    // icon check.
    int icon = -1;
    // MakeDialog does not return while the box is open, so the inspection is queued beforehand and
    // runs inside the box's own event loop. An ASSERT in the lambda leaves only the lambda; the
    // checks after MakeDialog still run.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle();
        shownText = box->text();
        icon = static_cast<int>(box->icon());
        for (QAbstractButton* b : box->buttons()) {
            buttons << b->text();
        }
        ASSERT_FALSE(box->buttons().isEmpty());
        // This click is what lets MakeDialog return; without it the test would hang in the box.
        QTest::mouseClick(box->buttons().constFirst(), Qt::LeftButton);
    });
    MakeDialog();  // no port at COM1: the box opens during start-up and returns when closed
#ifdef Q_OS_WIN
    EXPECT_EQ(caption, QString());
#else
    EXPECT_EQ(caption, QStringLiteral("Linkpush"));
#endif
    EXPECT_EQ(shownText, QStringLiteral("ＣＯＭポートは使えません"));
    EXPECT_EQ(icon, static_cast<int>(QMessageBox::NoIcon));
    EXPECT_EQ(buttons.size(), 1);
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(UpdaterDlgTest, ChoosingTheOpenPortAgainLeavesItOpen) {
    lineA.Attach();
    MakeDialog();
    ASSERT_TRUE(dialog->PortOpen());
    // The mark is lost when the port is opened anew, so finding it kept proves that the same
    // opening is still in use, which PortOpen alone could not show.
    ASSERT_TRUE(lineA.SetMark());
    dialog->PortList()->setCurrentIndex(0);
    emit dialog->PortList()->activated(0);
    EXPECT_TRUE(lineA.MarkKept()) << "the port was opened again";
    EXPECT_TRUE(dialog->PortOpen());
    EXPECT_EQ(dialog->PortIndex(), 0);
    EXPECT_TRUE(dialogs::testhook::Messages().empty());
    EXPECT_FALSE(lineA.IsFree());
}

TEST_F(UpdaterDlgTest, AMissingPortIsToldAndThePreviousOneStays) {
    lineA.Attach();
    lineB.Attach();
    MakeDialog();
    // One box for the missing COM7 and one for the selection that names no entry.
    ExpectBoxes(2);
    dialog->PortList()->setCurrentIndex(1);
    emit dialog->PortList()->activated(1);
    ASSERT_EQ(dialog->PortIndex(), 1);
    // Changing to COM2 has to give COM1 back, not just open a second port.
    EXPECT_TRUE(lineA.IsFree());

    // Index 6 is COM7, which has no line attached.
    dialog->PortList()->setCurrentIndex(6);
    emit dialog->PortList()->activated(6);
    EXPECT_EQ(ShownTexts(), QStringList{QStringLiteral("ＣＯＭポートは使えません")});
    EXPECT_EQ(dialog->PortIndex(), 1);
    // The list returns to COM2 so that the entry shown and the port in use agree again.
    EXPECT_EQ(dialog->PortList()->currentIndex(), 1);
    EXPECT_TRUE(dialog->PortOpen());
    EXPECT_FALSE(lineB.IsFree());

    // Typed text that names no entry is no port either.
    dialog->PortList()->setEditText(QStringLiteral("COM11"));
    // Index -1 means that no entry is selected. There is then no row to activate, so the handler
    // is called directly.
    dialog->PortList()->setCurrentIndex(-1);
    dialog->OnSelchangePort();
    EXPECT_EQ(dialogs::testhook::Messages().size(), 2U);
    EXPECT_EQ(dialog->PortList()->currentIndex(), 1);
    EXPECT_TRUE(dialog->PortOpen());
}

#ifndef _WIN32
// A port the system has beyond COM10 follows the ten, and choosing it opens it. (The Windows
// stage's lists hold its far ends COM11 and COM12, which the test above allows for.)
TEST_F(UpdaterDlgTest, APortBeyondTenIsOfferedAfterTheTenAndOpens) {
    // The destructor also runs when an ASSERT leaves the test early. Being declared before line14,
    // unmap is destroyed after it.
    struct Unmap {
        ~Unmap() { ::unsetenv("QT418_COM14"); }  // later tests' lists must not see it
    } unmap;
    linkpush::testing::TestLine line14{14};
    ASSERT_TRUE(line14.Open()) << line14.ErrorText();
    lineA.Attach();
    line14.Attach();
    MakeDialog();
    QComboBox* list = dialog->PortList();
    // Ten fixed entries plus COM14; the gap from COM11 to COM13 is not filled. Row 10 therefore
    // stands for port index 13, and a dialog that took the row for the port would open the wrong
    // one.
    ASSERT_EQ(list->count(), 11);
    EXPECT_EQ(list->itemText(10), QStringLiteral("COM14"));
    list->setCurrentIndex(10);
    emit list->activated(10);
    EXPECT_TRUE(dialog->PortOpen());
    EXPECT_EQ(dialog->PortIndex(), 13);
    EXPECT_TRUE(lineA.IsFree());
    EXPECT_TRUE(dialogs::testhook::Messages().empty());
}
#endif

TEST_F(UpdaterDlgTest, StrayBytesWhileIdle) {
    lineA.Attach();
    MakeDialog();
    // One byte alone is dropped without a word.
    lineA.Send({0x33});
    // That nothing happens can only be shown by waiting out a fixed time, unlike the wait below,
    // which ends as soon as a message is there.
    testing::ProcessEventsFor(200ms);
    EXPECT_TRUE(dialogs::testhook::Messages().empty());
    // Two at once are a line in trouble, even with no transfer running.
    ExpectBoxes(1);
    // Both bytes go in one Send so that they can reach the reader together; sent singly, each
    // could be dropped like the one above.
    lineA.Send({0x33, 0x34});
    ASSERT_TRUE(testing::ProcessEventsUntil([] { return !dialogs::testhook::Messages().empty(); }));
    EXPECT_EQ(ShownTexts(), QStringList{QStringLiteral(" Communication Error !!! ")});
    EXPECT_EQ(dialog->Transfer().State(), STATE_IDLE);
}

TEST_F(UpdaterDlgTest, EveryWayOutStopsTheReaderAndReleasesThePort) {
    enum class Way { EndButton, EnterKey, EscapeKey, CloseBox };
    const struct {
        Way way;
        int result;
    } ways[] = {{Way::EndButton, QDialog::Accepted},
                {Way::EnterKey, QDialog::Accepted},
                {Way::EscapeKey, QDialog::Rejected},
                {Way::CloseBox, QDialog::Rejected}};
    // One line serves all four rounds, so a port left open by one way out would also spoil the
    // start of the next round.
    lineA.Attach();
    for (const auto& w : ways) {
        MakeDialog();
        ASSERT_TRUE(dialog->PortOpen());
        QApplication::setActiveWindow(dialog.get());
        switch (w.way) {
            case Way::EndButton:
                QTest::mouseClick(dialog->EndButton(), Qt::LeftButton);
                break;
            case Way::EnterKey:
                dialog->EndButton()->setFocus();
                // The key goes to the dialog rather than to the button, so it is the dialog's own
                // handling of Enter that has to find End.
                QTest::keyClick(dialog.get(), Qt::Key_Return);
                break;
            case Way::EscapeKey:
                QTest::keyClick(dialog.get(), Qt::Key_Escape);
                break;
            case Way::CloseBox:
                // QDialog turns the closing of a visible dialog into a reject, hence the same
                // result as for Escape.
                dialog->close();
                break;
        }
        EXPECT_FALSE(dialog->isVisible()) << static_cast<int>(w.way);
        EXPECT_EQ(dialog->result(), w.result) << static_cast<int>(w.way);
        EXPECT_FALSE(dialog->PortOpen()) << static_cast<int>(w.way);
        EXPECT_TRUE(lineA.IsFree()) << static_cast<int>(w.way);
        EXPECT_TRUE(dialogs::testhook::Messages().empty()) << static_cast<int>(w.way);
        dialog.reset();
    }
}

TEST_F(UpdaterDlgTest, AboutItemOpensTheAboutBoxAndOkClosesIt) {
    lineA.Attach();
    MakeDialog();
    const QList<QAction*> items = dialog->SystemMenu()->actions();
    ASSERT_FALSE(items.isEmpty());
    // The about item must stay the last of the system menu, because it is found by position.
    QAction* about = items.back();
    EXPECT_EQ(about->text(), QStringLiteral("Linkpush のﾊﾞｰｼﾞｮﾝ情報(&A)..."));

    QString caption;
    QStringList texts;
    bool okWasDefault = false;
    // Queued before the trigger, which blocks until the box is closed; the click at the end of the
    // lambda closes it.
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle();
        for (QLabel* label : box->findChildren<QLabel*>()) {
            texts << label->text();
        }
        auto* ok = box->findChild<QPushButton*>();
        ASSERT_NE(ok, nullptr);
        okWasDefault = ok->isDefault() && ok->text() == QStringLiteral("OK");
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    about->trigger();  // returns once the box is closed
    EXPECT_EQ(caption, QStringLiteral("Linkpushのﾊﾞｰｼﾞｮﾝ情報"));
    EXPECT_TRUE(texts.contains(QStringLiteral("Linkpush Version 1.0")));
    EXPECT_TRUE(okWasDefault);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(UpdaterDlgTest, EnterPressesTheFocusedButtonAndOtherwiseEnd) {
    lineA.Attach();
    MakeDialog();
    dialog->activateWindow();
    dialog->UpdateButton()->setFocus();
    boxes.Pick(std::nullopt);  // the user cancels the file dialog
    QTest::keyClick(dialog->UpdateButton(), Qt::Key_Return);
    EXPECT_EQ(dialogs::testhook::Pickers().size(), 1u) << "Enter on Update opens the file dialog";
    EXPECT_TRUE(dialog->isVisible());
    dialog->EndButton()->setFocus();
    // Key_Enter with the keypad modifier is the numeric pad's key, a different code from the
    // Key_Return used above; both must press the focused button.
    QTest::keyClick(dialog->EndButton(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(dialog->isVisible()) << "Enter on End ends";
    // The count is unchanged, so Enter on End did not also reach Update.
    EXPECT_EQ(dialogs::testhook::Pickers().size(), 1u);
}

TEST_F(UpdaterDlgTest, WindowsReportDialogRolesAndCarryTheIcon) {
    lineA.Attach();
    MakeDialog();
    QAccessibleInterface* main = QAccessible::queryAccessibleInterface(dialog.get());
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->role(), QAccessible::Dialog);
    EXPECT_EQ(main->text(QAccessible::Name), QStringLiteral("Linkpush"));
    // The about box is only constructed, not shown: its role must be right without that.
    CAboutDlg about(dialog.get());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&about)->role(), QAccessible::Dialog);

    // Sharp at any scale: the icon has the sizes of the installed set, 256 pixels the largest.
    const QIcon icon = dialog->windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes().size(), 7);
    // A 64 by 64 icon at a device pixel ratio of 2 needs 128 by 128 real pixels; an icon with only
    // small sizes would return fewer.
    EXPECT_EQ(icon.pixmap(QSize(64, 64), 2.0).size(), QSize(128, 128));
    EXPECT_EQ(ProgramIcon().pixmap(QSize(16, 16)).size(), QSize(16, 16));
}

}  // namespace
}  // namespace linkpush
