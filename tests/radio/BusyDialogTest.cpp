// The busy dialog as a real widget (offscreen): its layout, its texts and names, and that
// nothing but the write procedure can take it off the screen.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "plv724/radio/MainState.h"
#include "plv724/radio/TfrmMsg.h"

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

TEST_F(BusyDialog, LayoutTextsAndNames) {
    TfrmMsg dlg(&main, state);
    EXPECT_EQ(dlg.pos() - main.pos(), QPoint(150, 150));
    EXPECT_EQ(dlg.size(), QSize(186, 104));
    EXPECT_EQ(dlg.font().family(), "Arial");
    EXPECT_EQ(dlg.font().pixelSize(), 12);
    EXPECT_FALSE(dlg.isModal());
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowSystemMenuHint);

    ASSERT_NE(dlg.Label1, nullptr);
    EXPECT_EQ(dlg.Label1->text(), "Now writing...");
    EXPECT_EQ(dlg.Label1->geometry(), QRect(14, 24, 158, 17));
    EXPECT_EQ(dlg.Label1->accessibleName(), "Now writing...");
    ASSERT_NE(dlg.btnWCancel, nullptr);
    EXPECT_EQ(dlg.btnWCancel->text(), "Cancel");
    EXPECT_EQ(dlg.btnWCancel->geometry(), QRect(56, 56, 75, 25));
    EXPECT_EQ(dlg.btnWCancel->accessibleName(), "Cancel");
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
