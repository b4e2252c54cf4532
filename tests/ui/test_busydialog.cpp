// The busy dialog as a real widget (offscreen): its layout, its texts and names, and that
// nothing but the write procedure can take it off the screen.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "plv724/radio/MainState.h"
#include "plv724/ui/TfrmMsg.h"

namespace {

class BusyDialog : public ::testing::Test {
protected:
    void SetUp() override {
        main.setGeometry(230, 140, 400, 300);
        main.show();
    }

    QWidget main;
    TMainState state;
};

// What the user sees: both controls inside the dialog, apart, their texts not cut, names as
// shown; a dialog that does not block the window behind it and stays on top, with no close box.
TEST_F(BusyDialog, ControlsAreWhollyShownApartAndNamedAsSeen) {
    TfrmMsg dlg(&main, state);
    dlg.show();
    EXPECT_FALSE(dlg.isModal());
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowCloseButtonHint);

    ASSERT_NE(dlg.Label1, nullptr);
    ASSERT_NE(dlg.btnWCancel, nullptr);
    EXPECT_EQ(dlg.Label1->text(), "Now writing...");
    EXPECT_EQ(dlg.btnWCancel->text(), "Cancel");
    const QRect inside = dlg.rect();
    for (QWidget* w : {static_cast<QWidget*>(dlg.Label1), static_cast<QWidget*>(dlg.btnWCancel)}) {
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(inside.contains(w->geometry())) << w->accessibleName().toStdString();
    }
    EXPECT_FALSE(dlg.Label1->geometry().intersects(dlg.btnWCancel->geometry()));
    // The texts fit their controls in the dialog's own font.
    const QFontMetrics label(dlg.Label1->font());
    EXPECT_LE(label.horizontalAdvance(dlg.Label1->text()), dlg.Label1->width());
    EXPECT_LE(label.height(), dlg.Label1->height());
    const QFontMetrics button(dlg.btnWCancel->font());
    EXPECT_LT(button.horizontalAdvance(dlg.btnWCancel->text()), dlg.btnWCancel->width());
    EXPECT_EQ(dlg.Label1->accessibleName(), dlg.Label1->text());
    EXPECT_EQ(dlg.btnWCancel->accessibleName(), dlg.btnWCancel->text());
    // Over the main window, where the user looks, not off somewhere on the screen.
    EXPECT_TRUE(main.frameGeometry().intersects(dlg.frameGeometry()));
}

TEST_F(BusyDialog, CancelOnlyRaisesTheFlag) {
    TfrmMsg dlg(&main, state);
    dlg.show();
    state.timeoutFlag = false;
    dlg.btnWCancel->click();
    EXPECT_TRUE(state.cancelFlag);
    EXPECT_FALSE(state.timeoutFlag);
    EXPECT_TRUE(dlg.isVisible());
}

// Escape or a close request must not hide the dialog: Cancel is the user's one way to stop
// the write, and a hidden dialog would take it away while the main window stays disabled.
TEST_F(BusyDialog, EscapeAndCloseRequestsKeepItShownWithoutCancelling) {
    TfrmMsg dlg(&main, state);
    dlg.show();
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.close());
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(state.cancelFlag);
    dlg.hide();  // what the write procedure does at the end of an attempt
    EXPECT_FALSE(dlg.isVisible());
}

}  // namespace
