// The message box of each kind (title, icon, buttons, place, result) and the version block.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "plv724/ui/MessageDialog.h"
#include "plv724/ui/VersionInfo.h"
#include "tests/dialogs/AnsweredBoxes.h"

namespace {

// Filled by ShowAndClose while the box is still open, so the checks afterwards work on these
// copies and do not need the box itself.
struct Seen {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QPoint pos;
};

// Shows a real box and closes it the way `how` says once it is up.
int ShowAndClose(const std::string& text, TMsgDlgType type, unsigned buttons, int x, int y,
                 const std::function<void(QMessageBox&)>& how, Seen& seen) {
    // The timer is queued before the blocking call, because ShowMessageAt returns only after the
    // box is closed. Its callback runs from the box's own event loop, when the box is up, and
    // while this frame still waits, so the references it captures stay valid.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // ADD_FAILURE only records the failure and goes on, so the return is what keeps the null
        // pointer from being used below.
        if (box == nullptr) {
            ADD_FAILURE() << "no message box";
            return;
        }
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
        seen.pos = box->pos();
        // This comes last because it closes the box; title, buttons and place have to be read
        // before.
        how(*box);
    });
    return ui::ShowMessageAt(text, type, buttons, x, y);
}

// Compares the whole visible text, case included, and gives nullptr when no button has it. A
// mnemonic's "&" in the text would count as a difference.
QAbstractButton* ButtonNamed(QMessageBox& box, const char* text) {
    for (QAbstractButton* b : box.buttons()) {
        if (b->text() == QLatin1String(text)) return b;
    }
    return nullptr;
}

TEST(ShowMessageAt, KindsTitlesButtonsPlaceAndResults) {
    struct Case {
        const char* what;
        TMsgDlgType type;
        unsigned buttons;
        std::function<void(QMessageBox&)> how;
        int result;
        const char* title;
        QMessageBox::Icon icon;
    };
    const auto click = [](const char* text) {
        // The text pointer is captured by value, since the outer lambda's parameter is gone by the
        // time the box is up. The inner lambda returns nothing, as ASSERT_NE requires, and a
        // failed ASSERT_NE leaves only this lambda, not the test.
        return [text](QMessageBox& box) {
            QAbstractButton* b = ButtonNamed(box, text);
            ASSERT_NE(b, nullptr);
            b->click();
        };
    };
    const auto closeBox = [](QMessageBox& box) { box.close(); };
    const auto escape = [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); };
    // The close box and Escape must give mrCancel even where OK is the only button, so a caller
    // can tell a dismissed box from a confirmed one.
    const std::vector<Case> cases = {
        {"OK", TMsgDlgType::mtError, mbOK, click("OK"), mrOk, "Error", QMessageBox::Critical},
        {"close box on OK only", TMsgDlgType::mtConfirmation, mbOK, closeBox, mrCancel, "Confirm",
         QMessageBox::Question},
        {"Escape on OK only", TMsgDlgType::mtWarning, mbOK, escape, mrCancel, "Warning", QMessageBox::Warning},
        {"Cancel", TMsgDlgType::mtError, mbOK | mbCancel, click("Cancel"), mrCancel, "Error",
         QMessageBox::Critical},
        {"OK of two", TMsgDlgType::mtInformation, mbOK | mbCancel, click("OK"), mrOk, "Information",
         QMessageBox::Information},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seen seen;
        EXPECT_EQ(ShowAndClose("Problem on COM port", c.type, c.buttons, 210, 180, c.how, seen), c.result);
        EXPECT_EQ(seen.title, c.title);
        EXPECT_EQ(seen.text, "Problem on COM port");
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.pos, QPoint(210, 180));
        // The Cancel bit alone decides the count: mbOK gives one button, mbOK | mbCancel gives
        // two.
        EXPECT_EQ(seen.buttons.size(), (c.buttons & mbCancel) != 0 ? 2 : 1);
    }
}

TEST(ShowMessageAt, MultiLineTextShowsItsLines) {
    Seen seen;
    ShowAndClose("Ok ?\r\nsecond", TMsgDlgType::mtConfirmation, mbOK, 10, 10,
                 [](QMessageBox& box) { box.close(); }, seen);
    // The CR LF pair reaches the box as a single line feed.
    EXPECT_EQ(seen.text, "Ok ?\nsecond");
}

TEST(ShowMessageAt, AsksTheDialogsRoomForTheKindsTitleIconAndPlace) {
    dialogtest::AnsweredBoxes boxes;
    // Answers are queued before the calls and used in that order: the first call gets Ok and
    // returns mrOk, the second gets Cancel and returns mrCancel.
    boxes.Answer(dialogs::Answer::Ok);
    boxes.Answer(dialogs::Answer::Cancel, 2);
    EXPECT_EQ(ui::ShowMessageAt("Ok ?", TMsgDlgType::mtConfirmation, mbOK, 300, 200), mrOk);
    EXPECT_EQ(
        ui::ShowMessageAt("Problem on COM port", TMsgDlgType::mtError, mbOK | mbCancel, -1, 2),
        mrCancel);
    ui::ShowErrorReport("'$ZZ' is not a valid integer value\r\nsecond");
    const auto& shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].caption, "Confirm");
    EXPECT_EQ(shown[0].icon, dialogs::Icon::Question);
    EXPECT_EQ(shown[0].buttons, unsigned{dialogs::kOk});
    EXPECT_EQ(shown[0].left, 300);
    EXPECT_EQ(shown[0].top, 200);
    EXPECT_EQ(shown[1].caption, "Error");
    EXPECT_EQ(shown[1].buttons, dialogs::kOk | dialogs::kCancel);
    // Each coordinate is judged by itself: from the place (-1, 2) only the left becomes empty,
    // while the top stays 2.
    EXPECT_EQ(shown[1].left, std::nullopt) << "a negative coordinate is the box's own";
    EXPECT_EQ(shown[1].top, 2);
    EXPECT_EQ(shown[2].text, "'$ZZ' is not a valid integer value\nsecond");
    EXPECT_EQ(shown[2].caption, "PLV724 for QT-418 Series");
    EXPECT_EQ(shown[2].icon, dialogs::Icon::Error);
    EXPECT_EQ(shown[2].buttons, unsigned{dialogs::kOk});
    EXPECT_EQ(shown[2].left, std::nullopt) << "centred";
    EXPECT_EQ(shown[2].top, std::nullopt) << "centred";

    boxes.Pick(std::nullopt);
    // A cancelled picker comes back as no value, not as an empty path.
    EXPECT_EQ(ui::SelectDirectory(nullptr, "Select Directory", "/tmp"), std::nullopt);
    ASSERT_EQ(boxes.Pickers().size(), 1u);
    EXPECT_EQ(boxes.Pickers()[0].kind, dialogs::testhook::PickerKind::Folder);
    EXPECT_EQ(boxes.Pickers()[0].title, "Select Directory");
    EXPECT_EQ(boxes.Pickers()[0].start, "/tmp");
}

TEST(GetVersionInfo, ValuesCarryTheirTerminatingNul) {
    std::string name = "unchanged";
    std::string version;
    ui::GetVersionInfo(ui::kVersionProductName, name);
    ui::GetVersionInfo(ui::kVersionProductVersion, version);
    // Six letters and the literal's closing zero make the length 7; a comparison with a plain
    // "PLV724" of length 6 would fail. In the same way "2.01" has length 5.
    EXPECT_EQ(name, std::string("PLV724", 7));
    EXPECT_EQ(version, std::string("2.01", 5));
    std::string other = "kept";
    ui::GetVersionInfo(0, other);  // Comments: not in the block
    EXPECT_EQ(other, "kept");
}

TEST(GetVersionInfo, NoBlockLeavesTheValueNoTranslationFails) {
    std::string value = "kept";
    ui::GetVersionInfo(nullptr, ui::kVersionProductName, value);
    EXPECT_EQ(value, "kept");

    // The string is there under a complete key, but the list of translations is empty, so no key
    // can be built from it and the call has to throw.
    ui::VersionBlock noTranslation;
    noTranslation.strings["\\StringFileInfo\\040904E4\\ProductName"] = "PLV724";
    try {
        ui::GetVersionInfo(&noTranslation, ui::kVersionProductName, value);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "\u60c5\u5831\u306e\u53d6\u5f97\u306b\u5931\u6557\u3057\u307e\u3057\u305f");
    }

    ui::VersionBlock german;
    // The key is made from the two halves of this number, low half first: 0x04E40407 splits into
    // 0407 and 04E4, which gives "040704E4" in the path below.
    german.translations = {0x04E40407};
    german.strings["\\StringFileInfo\\040704E4\\ProductVersion"] = "9.99";
    ui::GetVersionInfo(&german, ui::kVersionProductVersion, value);
    EXPECT_EQ(value, std::string("9.99", 5));
}

}  // namespace
