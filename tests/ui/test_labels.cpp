// Every text of the main window, the configuration dialog and the busy dialog within its control,
// as Windows lays it out with its own faces or their metric-compatible stand-ins: at rest and under
// each hint (what a write leaves in the message panel: test_write.cpp).
#include <gtest/gtest.h>

#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "TextFit.h"
#include "UiTestSupport.h"
#include "plv724/ui/StringGrid.h"
#include "plv724/ui/TfrmMsg.h"
#include "plv724/ui/U_Config.h"
#include "plv724/ui/fw.h"

namespace {

class LabelsFitTest : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::WriteFile(folder.File("KP207_V0201.SFL"),
                          uitest::PlainSfl({"QT-418 Series main unit firmware", "Version 2.01"}));
    }

    uitest::ComMap ports;
    uitest::WorkFolder folder;
    uitest::AnsweredBoxes boxes;
};

using textfit::ExpectAllFit;

TEST_F(LabelsFitTest, TheMainWindowAtRestAndUnderEachHint) {
    // The widest port label: a three-digit port, the highest Windows numbers.
    uitest::WriteFile(folder.File("PLV724.ini"), "256");
    TfrmMain w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_EQ(w.Label3->text(), QStringLiteral("COM Port:COM256"));
    ASSERT_TRUE(w.btnWRITE->isEnabled());
    EXPECT_EQ(textfit::FaceProblem(w.Memo1->font()), "");
    EXPECT_EQ(textfit::FaceProblem(w.Label1->font()), "");
    // Five buttons, the port, the version and the folder.
    ExpectAllFit(&w, 8, "at rest");

    // The platform drops a move to where the pointer already is: start from elsewhere.
    QTest::mouseMove(w.windowHandle(), QPoint(300, 180));
    for (QWidget* hinted :
         {static_cast<QWidget*>(w.grdFileList->viewport()), static_cast<QWidget*>(w.btnConfig),
          static_cast<QWidget*>(w.btnWRITE), static_cast<QWidget*>(w.btnClose)}) {
        QTest::mouseMove(w.windowHandle(), hinted->mapTo(&w, QPoint(5, 5)));
        QCoreApplication::processEvents();
        ASSERT_FALSE(w.Label1->text().isEmpty()) << hinted->metaObject()->className();
        ExpectAllFit(&w, 9, "hint " + w.Label1->text().left(20).toStdString());
    }
}

TEST_F(LabelsFitTest, TheConfigurationDialog) {
    TfrmMain w;
    TfrmConfig d(&w);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // The label, the group box, ten ports, Ok and Cancel.
    ExpectAllFit(&d, 14, "configuration");
}

TEST_F(LabelsFitTest, TheBusyDialog) {
    TfrmMain w;
    w.BusyBegins("PLV724");
    ASSERT_NE(w.BusyDialog(), nullptr);
    // "Now writing..." and Cancel.
    ExpectAllFit(w.BusyDialog(), 2, "busy");
    w.BusyEnds();
}

// The check itself: it finds a cut text, a wrapped text too long for its height and a text on
// its frame, and the mnemonic's "&" takes no room.
TEST(TextFitTest, FindsCutAndOverlongTexts) {
    QWidget window;
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    window.setFont(tahoma);
    auto* cut = new QLabel(QStringLiteral("Select COM Port"), &window);
    cut->setGeometry(12, 12, 60, 13);
    auto* tall = new QLabel(QStringLiteral("one two three four five six seven eight"), &window);
    tall->setWordWrap(true);
    tall->setGeometry(12, 40, 60, 20);
    auto* wide = new QPushButton(QStringLiteral("&Cancel"), &window);
    const int text = QFontMetrics(wide->font()).horizontalAdvance(QStringLiteral("Cancel"));
    wide->setGeometry(12, 80, text + 40, 25);
    auto* panel = new QFrame(&window);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setLineWidth(2);
    panel->setGeometry(12, 120, 200, 40);
    auto* onFrame = new QLabel(QStringLiteral("Exit"), panel);
    onFrame->setGeometry(panel->contentsRect());
    const std::vector<textfit::Misfit> misfits = textfit::Misfits(&window);
    ASSERT_EQ(misfits.size(), 3u) << textfit::Report(misfits);
    EXPECT_NE(misfits[0].what.find("Select COM Port"), std::string::npos);
    EXPECT_GT(misfits[0].needed.width(), 60);
    EXPECT_NE(misfits[1].what.find("one two"), std::string::npos);
    EXPECT_GT(misfits[1].needed.height(), 20);
    EXPECT_EQ(misfits[1].room.width(), 60);
    EXPECT_NE(misfits[2].what.find("Exit"), std::string::npos);
    EXPECT_TRUE(misfits[2].onFrame);
    // The same text a little in from the frame is fine.
    onFrame->setMargin(2);
    EXPECT_EQ(textfit::Misfits(&window).size(), 2u);
}

}  // namespace
