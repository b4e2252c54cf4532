// The real boxes and pickers, driven once they are up, and the test hook that stands in for
// them.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "dialogs/Boxes.h"
#include "tests/dialogs/AnsweredBoxes.h"

namespace {

using dialogs::Answer;
using dialogs::Icon;

// A copy of what the box showed, needed because the box is gone by the time ShowMessage returns.
// `up` stays false when the probe never ran, so tests assert it before they rely on the rest. The
// two lists are appended to and never cleared: a Seen passed in twice holds the buttons of both
// boxes.
struct Seen {
    bool up = false;
    QString caption;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QStringList accessibleNames;
    QString defaultButton;
    QRect frame;
};

// Runs `act` on the modal widget once it is up (the box's own event loop runs the timer).
template <typename W>
void WhenUp(const std::function<void(W&)>& act) {
    // Arm this before the call that shows the dialog, since that call blocks until the dialog
    // closes. The timer fires after WhenUp has returned, so `act` is captured by value; a
    // reference to the caller's temporary function would dangle by then.
    QTimer::singleShot(0, [act] {
        // The cast gives null both when nothing is modal and when the modal widget is of another
        // class than W, so the one failure covers both.
        auto* widget = qobject_cast<W*>(QApplication::activeModalWidget());
        if (widget == nullptr) {
            ADD_FAILURE() << "nothing modal is up";
            return;
        }
        act(*widget);
    });
}

// Compares the whole label, and text() keeps an "&" mnemonic: a button labelled "&OK" would not be
// found as "OK". Gives null when no label matches.
QAbstractButton* ButtonNamed(QMessageBox& box, const QString& text) {
    for (QAbstractButton* b : box.buttons()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Arms the probe, then blocks in ShowMessage. While the box is up the probe fills `seen` and then
// lets `how` close it, so what returns is the answer to that way out. Capturing `seen` by
// reference works because the probe runs inside this call; `how` has to end the box or the call
// does not return.
Answer ShowAndClose(const dialogs::Message& m, const std::function<void(QMessageBox&)>& how,
                    Seen& seen) {
    WhenUp<QMessageBox>([&seen, how](QMessageBox& box) {
        seen.up = true;
        seen.caption = box.windowTitle();
        seen.text = box.text();
        seen.format = box.textFormat();
        seen.icon = box.icon();
        for (QAbstractButton* b : box.buttons()) {
            seen.buttons << b->text();
            // A button without an accessible interface adds an empty name, which keeps both lists
            // the same length and in the same order.
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
            seen.accessibleNames << (a != nullptr ? a->text(QAccessible::Name) : QString());
        }
        if (box.defaultButton() != nullptr)
            seen.defaultButton = box.defaultButton()->text();
        // The frame includes the window decoration, so it can be compared with the place the
        // message asked for. It has to be read before `how` takes the box down.
        seen.frame = box.frameGeometry();
        how(box);
    });
    return dialogs::ShowMessage(m);
}

// The closure keeps only the pointer, so `text` must outlive it; the callers pass string literals.
std::function<void(QMessageBox&)> Click(const char* text) {
    return [text](QMessageBox& box) {
        QAbstractButton* b = ButtonNamed(box, QString::fromLatin1(text));
        if (b == nullptr) {
            ADD_FAILURE() << "no button " << text;
            // Without the button there is nothing to click, and an open box would keep ShowMessage
            // waiting. Closing it lets the test go on and report the failure.
            box.close();
            return;
        }
        QTest::mouseClick(b, Qt::LeftButton);
    };
}
const std::function<void(QMessageBox&)> kEscape = [](QMessageBox& box) {
    QTest::keyClick(&box, Qt::Key_Escape);
};
// The key goes to the box and not to a button, so it is the default button that Return presses.
const std::function<void(QMessageBox&)> kEnter = [](QMessageBox& box) {
    QTest::keyClick(&box, Qt::Key_Return);
};
const std::function<void(QMessageBox&)> kCloseBox = [](QMessageBox& box) { box.close(); };

TEST(RealMessageBox, IconButtonsPlaceAndTheAnswerOfEachWayOut) {
    // One row is one box: `how` is the way out, `answer` what ShowMessage must return for it.
    // `icon` is the value asked for and `shownIcon` its Qt counterpart, for example Error and
    // Critical.
    struct Case {
        const char* what;
        Icon icon;
        unsigned buttons;
        std::function<void(QMessageBox&)> how;
        Answer answer;
        QMessageBox::Icon shownIcon;
        QStringList shownButtons;
    };
    const QStringList ok{"OK"};
    const QStringList okCancel{"OK", "Cancel"};
    // Qt by itself takes a lone button as the escape button, which would make Escape or the close
    // box count as OK. The rows with only OK pin the answer to Cancel for both, so leaving a box
    // is never mistaken for agreeing to it.
    const std::vector<Case> cases = {
        {"OK clicked", Icon::Error, dialogs::kOk, Click("OK"), Answer::Ok, QMessageBox::Critical,
         ok},
        {"Enter on OK", Icon::None, dialogs::kOk, kEnter, Answer::Ok, QMessageBox::NoIcon, ok},
        {"Escape on OK only", Icon::Warning, dialogs::kOk, kEscape, Answer::Cancel,
         QMessageBox::Warning, ok},
        {"close box on OK only", Icon::Question, dialogs::kOk, kCloseBox, Answer::Cancel,
         QMessageBox::Question, ok},
        {"Cancel clicked", Icon::Information, dialogs::kOk | dialogs::kCancel, Click("Cancel"),
         Answer::Cancel, QMessageBox::Information, okCancel},
        {"Escape on OK and Cancel", Icon::Error, dialogs::kOk | dialogs::kCancel, kEscape,
         Answer::Cancel, QMessageBox::Critical, okCancel},
        {"Enter on OK and Cancel", Icon::Error, dialogs::kOk | dialogs::kCancel, kEnter, Answer::Ok,
         QMessageBox::Critical, okCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs::Message m;
        m.text = QStringLiteral("Problem on COM port");
        m.caption = QStringLiteral("Error");
        m.icon = c.icon;
        m.buttons = c.buttons;
        m.left = 210;
        m.top = 180;
        Seen seen;
        EXPECT_EQ(ShowAndClose(m, c.how, seen), c.answer);
        // Stops here if the probe never ran; the checks below would otherwise compare the defaults
        // of Seen and bury the cause.
        ASSERT_TRUE(seen.up);
        EXPECT_EQ(seen.caption, m.caption);
        EXPECT_EQ(seen.text, m.text);
        EXPECT_EQ(seen.icon, c.shownIcon);
        EXPECT_EQ(seen.buttons, c.shownButtons);
        // A screen reader must announce each button by the label it shows, in the same order.
        EXPECT_EQ(seen.accessibleNames, c.shownButtons);
        EXPECT_EQ(seen.defaultButton, QStringLiteral("OK"));
        EXPECT_EQ(seen.frame.topLeft(), QPoint(210, 180));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the box is gone";
    }
}

TEST(RealMessageBox, TextThatLooksLikeMarkupShowsAsItIs) {
    dialogs::Message m;
    m.text = QStringLiteral("'$<b' is not a valid integer value");
    Seen seen;
    ShowAndClose(m, kCloseBox, seen);
    EXPECT_EQ(seen.text, m.text);
    // Seen starts out as Qt::AutoText, under which Qt guesses whether a text is markup. PlainText
    // can therefore only have come from the box itself.
    EXPECT_EQ(seen.format, Qt::PlainText);
}

TEST(RealMessageBox, TheDetailIsBehindItsButtonAndTheAnswerIsOKs) {
    dialogs::Message m;
    m.text = QStringLiteral(" Communication Error !!! ");
    m.detail = QStringLiteral("Wrong echo at byte 4 of 7: <b>0x05</b> was sent.");
    QString detailShown;
    QStringList buttons;
    Seen seen;
    // Reads the detail and clicks in one visit, because the text can no longer be asked for once
    // the box has closed.
    const auto readAndClickOk = [&](QMessageBox& box) {
        detailShown = box.detailedText();
        Click("OK")(box);
    };
    EXPECT_EQ(ShowAndClose(m, readAndClickOk, seen), Answer::Ok);
    EXPECT_EQ(seen.text, m.text);
    EXPECT_EQ(detailShown, m.detail);
    // Only asks that OK is among the buttons, since Qt adds a button of its own to unfold the
    // detail.
    EXPECT_TRUE(seen.buttons.contains(QStringLiteral("OK")));

    // Without one, no details button.
    m.detail.clear();
    // Collects the labels in its own list: `seen` is used a second time here, and its list still
    // starts with the first box's buttons.
    const auto noDetail = [&](QMessageBox& box) {
        detailShown = box.detailedText();
        buttons.clear();
        for (QAbstractButton* b : box.buttons())
            buttons << b->text();
        Click("OK")(box);
    };
    EXPECT_EQ(ShowAndClose(m, noDetail, seen), Answer::Ok);
    EXPECT_TRUE(detailShown.isEmpty());
    EXPECT_EQ(buttons, QStringList{QStringLiteral("OK")});
}

// Each axis is settled on its own: with left = 30 and no top, the frame starts at x 30 and is
// still centred vertically.
TEST(RealMessageBox, CoordinatesLeftOutAreTheCentredBoxs) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QPoint centre = screen->availableGeometry().center();
    struct Case {
        const char* what;
        std::optional<int> left;
        std::optional<int> top;
    };
    const Case cases[] = {{"none", std::nullopt, std::nullopt},
                          {"left only", 30, std::nullopt},
                          {"top only", std::nullopt, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs::Message m;
        m.text = QStringLiteral("PLV724 for QT-418 Series");
        m.left = c.left;
        m.top = c.top;
        Seen seen;
        ShowAndClose(m, kCloseBox, seen);
        ASSERT_TRUE(seen.up);
        if (c.left) {
            EXPECT_EQ(seen.frame.left(), *c.left);
        } else {
            // Whole pixels allow a difference of one. In an area 800 wide from x 0 the centre is
            // 399; a box 201 wide may start at 299 or 300, which puts its centre at 399 or 400.
            EXPECT_LE(std::abs(seen.frame.center().x() - centre.x()), 1);
        }
        if (c.top) {
            EXPECT_EQ(seen.frame.top(), *c.top);
        } else {
            EXPECT_LE(std::abs(seen.frame.center().y() - centre.y()), 1);
        }
    }
}

TEST(RealMessageBox, WithAParentAndNoPlaceItOpensOverTheParent) {
    QWidget owner;
    owner.setGeometry(400, 300, 500, 400);
    owner.show();
    // The parent's frame is only settled once its window is really on the screen, and both the
    // box's place and the check below depend on it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    dialogs::Message m;
    m.text = QStringLiteral(" Completion !!! ");
    m.caption = QStringLiteral("Linkpush");
    m.parent = &owner;
    Seen seen;
    EXPECT_EQ(ShowAndClose(m, Click("OK"), seen), Answer::Ok);
    ASSERT_TRUE(seen.up);
    // Asks only that the box's centre lies within the parent's frame, so the exact offset is left
    // open.
    EXPECT_TRUE(owner.frameGeometry().contains(seen.frame.center()))
        << "box centre " << seen.frame.center().x() << "," << seen.frame.center().y();
}

TEST(RealPicker, FileToOpenShowsItsFilterAndGivesThePickedFileOrNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("dsp.out"));
    QFile file(path);
    // Creates the empty file; a dialog in ExistingFile mode does not accept a name that is not
    // there.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    QStringList filters;
    QString suffix;
    bool opening = false;
    WhenUp<QFileDialog>([&](QFileDialog& dialog) {
        filters = dialog.nameFilters();
        suffix = dialog.defaultSuffix();
        opening = dialog.acceptMode() == QFileDialog::AcceptOpen &&
                  dialog.fileMode() == QFileDialog::ExistingFile;
        dialog.selectFile(path);
        // The cast only gets past the access rule. accept() is virtual, so QFileDialog's own
        // version still runs and checks the selection.
        static_cast<QDialog&>(dialog).accept();  // QFileDialog hides it
    });
    const auto picked =
        dialogs::PickFileToOpen(nullptr, QStringLiteral("out file (*.out)"), QStringLiteral("out"));
    ASSERT_TRUE(picked.has_value());
    // Canonical paths are compared because the temporary directory may be reached through a
    // symbolic link, which gives one file two spellings.
    EXPECT_EQ(QFileInfo(*picked).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
    EXPECT_EQ(filters, QStringList{QStringLiteral("out file (*.out)")});
    EXPECT_EQ(suffix, QStringLiteral("out"));
    EXPECT_TRUE(opening);

    // The first timer is spent, so the second dialog needs its own probe. Rejecting it must give
    // nullopt, not an empty name.
    WhenUp<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(
        dialogs::PickFileToOpen(nullptr, QStringLiteral("out file (*.out)"), QStringLiteral("out")),
        std::nullopt);
}

TEST(RealPicker, FolderStartsWhereToldAndGivesThePickedFolderOrNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("firmware")));
    const QString chosen = dir.filePath(QStringLiteral("firmware"));

    QString title;
    QString start;
    bool foldersOnly = false;
    WhenUp<QFileDialog>([&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        // Read before selectFile, which can itself move the dialog to another directory.
        start = dialog.directory().absolutePath();
        foldersOnly = dialog.fileMode() == QFileDialog::Directory &&
                      dialog.testOption(QFileDialog::ShowDirsOnly);
        dialog.selectFile(chosen);
        static_cast<QDialog&>(dialog).accept();  // QFileDialog hides it
    });
    const auto picked =
        dialogs::PickFolder(nullptr, QStringLiteral("Select Directory"), dir.path());
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(QFileInfo(*picked).canonicalFilePath(), QFileInfo(chosen).canonicalFilePath());
    EXPECT_EQ(title, QStringLiteral("Select Directory"));
    EXPECT_EQ(QFileInfo(start).canonicalFilePath(), QFileInfo(dir.path()).canonicalFilePath());
    EXPECT_TRUE(foldersOnly);

    WhenUp<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(dialogs::PickFolder(nullptr, QStringLiteral("Select Directory"), dir.path()),
              std::nullopt);
}

// Messages and pickers are shown alternately although all answers were queued before all picks:
// each call takes the next entry of its own kind, giving Ok, "/tmp/fw", Cancel, nullopt.
TEST(TestHook, AnswersInOrderAndRecordsEveryBoxAndPicker) {
    dialogtest::AnsweredBoxes boxes;
    boxes.Answer(Answer::Ok);
    boxes.Answer(Answer::Cancel);
    boxes.Pick(QStringLiteral("/tmp/fw"));
    boxes.Pick(std::nullopt);
    dialogs::Message first;
    first.text = QStringLiteral("Ok ?");
    first.caption = QStringLiteral("Confirm");
    first.icon = Icon::Question;
    first.left = 300;
    first.top = 200;
    EXPECT_EQ(dialogs::ShowMessage(first), Answer::Ok);
    EXPECT_EQ(dialogs::PickFolder(nullptr, QStringLiteral("Select Directory"), QStringLiteral("/")),
              QStringLiteral("/tmp/fw"));
    dialogs::Message second;
    second.text = QStringLiteral("Problem on COM port");
    second.buttons = dialogs::kOk | dialogs::kCancel;
    second.detail = QStringLiteral("No answer from the radio at block 12 of 3072.");
    EXPECT_EQ(dialogs::ShowMessage(second), Answer::Cancel);
    EXPECT_EQ(
        dialogs::PickFileToOpen(nullptr, QStringLiteral("out file (*.out)"), QStringLiteral("out")),
        std::nullopt);
    // In test mode no real widget may come up, or the run would wait for a user.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(boxes.Pending(), 0u);

    ASSERT_EQ(boxes.Shown().size(), 2u);
    const auto& a = boxes.Shown()[0];
    EXPECT_EQ(a.text, first.text);
    EXPECT_EQ(a.caption, first.caption);
    EXPECT_EQ(a.icon, Icon::Question);
    // `first` never sets its buttons, so this also pins OK alone as the default of a Message.
    EXPECT_EQ(a.buttons, unsigned{dialogs::kOk});
    EXPECT_EQ(a.left, 300);
    EXPECT_EQ(a.top, 200);
    EXPECT_EQ(a.answer, Answer::Ok);
    EXPECT_TRUE(a.detail.isEmpty());
    const auto& b = boxes.Shown()[1];
    EXPECT_EQ(b.detail, second.detail);
    EXPECT_EQ(b.buttons, dialogs::kOk | dialogs::kCancel);
    // A coordinate left out is recorded as left out, not as a computed place.
    EXPECT_EQ(b.left, std::nullopt);
    EXPECT_EQ(b.answer, Answer::Cancel);

    ASSERT_EQ(boxes.Pickers().size(), 2u);
    EXPECT_EQ(boxes.Pickers()[0].kind, dialogs::testhook::PickerKind::Folder);
    EXPECT_EQ(boxes.Pickers()[0].title, QStringLiteral("Select Directory"));
    EXPECT_EQ(boxes.Pickers()[0].start, QStringLiteral("/"));
    EXPECT_EQ(boxes.Pickers()[1].kind, dialogs::testhook::PickerKind::FileToOpen);
    EXPECT_EQ(boxes.Pickers()[1].filter, QStringLiteral("out file (*.out)"));
    EXPECT_EQ(boxes.Pickers()[1].defaultSuffix, QStringLiteral("out"));
    EXPECT_EQ(boxes.Pickers()[1].answer, std::nullopt);
}

TEST(TestHook, AnUnansweredBoxOrPickerGoesToTheHandlerAndIsCancelled) {
    QStringList told;
    // Enters with its own handler instead of AnsweredBoxes, whose handler would fail the test on
    // the misses it provokes. The handler writes to the local `told`, so Leave has to come before
    // this function ends.
    dialogs::testhook::Enter([&told](const QString& what) { told << what; });
    dialogs::testhook::QueuePick(QStringLiteral("/tmp"));  // a pick is no answer to a box
    dialogs::Message m;
    m.text = QStringLiteral("Ok ?");
    m.caption = QStringLiteral("Confirm");
    EXPECT_EQ(dialogs::ShowMessage(m), Answer::Cancel);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QStringLiteral("\"Ok ?\""))) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(QStringLiteral("Confirm"))) << told[0].toStdString();
    EXPECT_EQ(dialogs::testhook::Messages().at(0).answer, Answer::Cancel);

    // The pick queued at the start outlived the unanswered box and is used up here; the next call
    // finds the queue empty and is the second miss.
    EXPECT_EQ(dialogs::PickFolder(nullptr, QStringLiteral("Select Directory"), QStringLiteral("/")),
              QStringLiteral("/tmp"));
    EXPECT_EQ(dialogs::PickFolder(nullptr, QStringLiteral("Select Directory"), QStringLiteral("/")),
              std::nullopt);
    ASSERT_EQ(told.size(), 2);
    EXPECT_TRUE(told[1].contains(QStringLiteral("Select Directory"))) << told[1].toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    dialogs::testhook::Leave();
    EXPECT_FALSE(dialogs::testhook::Active());
    // Leaving also drops the recorded messages, so none carry over into a later test.
    EXPECT_TRUE(dialogs::testhook::Messages().empty());
}

// The statement runs in a child process, so the test mode entered there does not reach this one
// and needs no Leave. GoogleTest runs suites whose names end in DeathTest first. The expected text
// is a pattern matched against the child's error output.
TEST(TestHookDeathTest, WithoutAHandlerAnUnansweredBoxAbortsNamingIt) {
    EXPECT_DEATH(
        {
            dialogs::testhook::Enter();
            dialogs::Message m;
            m.text = QStringLiteral("Problem on COM port");
            dialogs::ShowMessage(m);
        },
        "No answer queued for the message box \"Problem on COM port\"");
}

}  // namespace
