// The window as a desktop user meets it without a mouse or with a screen reader, and on a
// high-density screen: roles, Enter on buttons, the hints as descriptions, sharp pictures and
// texts that fit. CTest runs the pictures-and-texts cases a second time at 2x.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include "UiTestSupport.h"
#include "plv724/app/Strings.h"
#include "plv724/radio/TfrmMsg.h"
#include "plv724/ui/Accessibility.h"
#include "plv724/ui/StatusLamp.h"
#include "plv724/ui/StringGrid.h"
#include "plv724/ui/U_Config.h"
#include "plv724/ui/fw.h"

namespace {

class DesktopTest : public ::testing::Test {
protected:
    uitest::ComMap ports;
    uitest::WorkFolder folder;
    uitest::AnsweredBoxes boxes;
};

QAccessible::Role RoleOf(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface != nullptr ? iface->role() : QAccessible::NoRole;
}

QString DescriptionOf(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface != nullptr ? iface->text(QAccessible::Description) : QString();
}

TEST_F(DesktopTest, WindowsReportTheirRoles) {
    TfrmMain w;
    EXPECT_EQ(RoleOf(&w), QAccessible::Window);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&w)->text(QAccessible::Name),
              QStringLiteral("PLV724 for QT-418 Series"));
    // Only the window itself: its panels stay what they are.
    EXPECT_NE(RoleOf(w.Panel1), QAccessible::Window);
    EXPECT_EQ(RoleOf(w.btnWRITE), QAccessible::Button);

    TfrmConfig config(&w);
    EXPECT_EQ(RoleOf(&config), QAccessible::Dialog);
    w.CreateBusyDialog("PLV724");
    EXPECT_EQ(RoleOf(w.BusyDialog()), QAccessible::Dialog);
    w.DestroyBusyDialog();
}

TEST_F(DesktopTest, HintsAreTheControlsDescriptions) {
    TfrmMain w;
    const struct {
        QWidget* control;
        QString hint;
    } cases[] = {
        {w.grdFileList, QString::fromLatin1(ui::kHintFileList)},
        {w.btnConfig, QString::fromLatin1(ui::kHintConfig)},
        {w.btnWRITE,
         QString::fromLatin1(ui::kHintWrite).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))},
        {w.btnClose, QString::fromLatin1(ui::kHintClose)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DescriptionOf(c.control), c.hint) << c.control->accessibleName().toStdString();
    }
    // The WRITE hint keeps every preparation step, "S3002" among them.
    EXPECT_TRUE(DescriptionOf(w.btnWRITE).contains(QStringLiteral("3. Turn \"S3002\" on.")));
    // The names stay as a person sees them; the lamp's state is named.
    EXPECT_EQ(w.btnWRITE->accessibleName(), QStringLiteral("WRITE"));
    EXPECT_EQ(w.imgGreen->accessibleName(), QStringLiteral("green"));
}

TEST_F(DesktopTest, EnterPressesTheFocusedButtonOfTheMainWindow) {
    TfrmMain w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_FALSE(w.btnWRITE->isEnabled());

    // Reload, pressed by Enter, lists a file that appeared after the start.
    uitest::WriteFile(folder.File("KP207_V0101.SFL"), uitest::PlainSfl({"Notes", ""}));
    w.btnReload->setFocus();
    QTest::keyClick(w.btnReload, Qt::Key_Return);
    EXPECT_EQ(w.grdFileList->Cell(0, 1), QStringLiteral("KP207_V0101.SFL"));
    EXPECT_TRUE(w.btnWRITE->isEnabled());

    // The keypad's Enter too; Close closes the window.
    w.btnClose->setFocus();
    QTest::keyClick(w.btnClose, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(w.isVisible());
}

TEST_F(DesktopTest, EnterPressesTheFocusedButtonOfTheConfigurationDialogOnly) {
    TfrmMain w;
    auto* d = new TfrmConfig(&w);
    d->ChosenPortNumber = 3;
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));

    // On a radio button Enter does nothing: there is no default button to press.
    d->rbtnCom[0]->setFocus();
    QTest::keyClick(d->rbtnCom[0], Qt::Key_Return);
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(boxes.Shown().empty());

    // On Ok it tests the port, which is not there: the box, and the dialog stays.
    d->btnOk->setFocus();
    QTest::keyClick(d->btnOk, Qt::Key_Return);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, ui::kProblemOnComPort);
    EXPECT_TRUE(d->isVisible());

    d->btnCancel->setFocus();
    QTest::keyClick(d->btnCancel, Qt::Key_Return);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), mrCancel);
    delete d;

    // Escape keeps its meaning: Cancel.
    TfrmConfig e(&w);
    e.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&e));
    QTest::keyClick(&e, Qt::Key_Escape);
    EXPECT_FALSE(e.isVisible());
    EXPECT_EQ(e.result(), mrCancel);
}

// Also run at QT_SCALE_FACTOR=2 (see CMakeLists.txt).
TEST_F(DesktopTest, PicturesAreDrawnForTheScreensPixels) {
    const qreal ratio = qApp->devicePixelRatio();
    if (qEnvironmentVariable("QT_SCALE_FACTOR") == QStringLiteral("2")) {
        ASSERT_EQ(ratio, 2.0);
    }
    TfrmMain w;
    for (QLabel* picture : {w.imgGreen, w.imgRed, w.imgYellow, w.Image1}) {
        const QPixmap pixmap = picture->pixmap();
        EXPECT_EQ(pixmap.devicePixelRatio(), ratio) << picture->accessibleName().toStdString();
        EXPECT_EQ(pixmap.deviceIndependentSize().toSize(),
                  picture == w.Image1 ? QSize(ui::kLogoWidth, ui::kLogoHeight)
                                      : QSize(ui::kLampSize, ui::kLampSize));
    }
    // The window icon has a picture for every size the desktop asks for, up to 256 pixels.
    const QIcon icon = w.windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes().size(), 7);
    EXPECT_EQ(icon.pixmap(QSize(32, 32), ratio).size(), QSize(32, 32) * ratio);
    EXPECT_EQ(ui::ProgramIcon().availableSizes().size(), 7);
}

// Width a button needs for its text (without the mnemonic's "&"), as the style draws it.
int NeededWidth(const QAbstractButton* button) {
    const QFontMetrics fm(button->font());
    const int text = fm.horizontalAdvance(QString(button->text()).remove(u'&'));
    const QStyle* style = button->style();
    if (qobject_cast<const QRadioButton*>(button) != nullptr) {
        return text + style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, button) +
               style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, button);
    }
    return text + 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
}

// Also run at QT_SCALE_FACTOR=2 (see CMakeLists.txt).
TEST_F(DesktopTest, NoTextIsClipped) {
    ports.Map(10, "/nonexistent/plv724-com10");
    uitest::WriteFile(folder.File("PLV724.ini"), "10");
    TfrmMain w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_EQ(w.Label3->text(), QStringLiteral("COM Port:COM10"));
    for (const QLabel* label : {w.Label3, w.Label2}) {
        const int needed = QFontMetrics(label->font()).horizontalAdvance(label->text());
        EXPECT_LE(needed, label->contentsRect().width()) << label->text().toStdString();
        EXPECT_LE(QFontMetrics(label->font()).height(), label->contentsRect().height() + 1)
            << label->text().toStdString();
    }
    for (const QPushButton* button :
         {w.btnReload, w.btnBrowse, w.btnConfig, w.btnWRITE, w.btnClose}) {
        EXPECT_LE(NeededWidth(button), button->width()) << button->text().toStdString();
    }

    TfrmConfig d(&w);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    for (const QAbstractButton* button : d.findChildren<QAbstractButton*>()) {
        EXPECT_LE(NeededWidth(button), button->width()) << button->text().toStdString();
    }
    EXPECT_LE(QFontMetrics(d.Label1->font()).horizontalAdvance(d.Label1->text()),
              d.Label1->width());
}

}  // namespace
