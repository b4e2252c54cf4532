// The window as a desktop user meets it without a mouse or with a screen reader, and on a
// high-density screen: roles, Enter on buttons, the hints as descriptions, sharp pictures and
// texts that fit and grow with the screen; and the folder that a start from the menu begins
// in. CTest runs the pictures-and-texts cases a second time at 2x.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

#include "UiTestSupport.h"
#include "plv724/app/Strings.h"
#include "plv724/ui/MessageDialog.h"
#include "plv724/ui/TfrmMsg.h"
#include "plv724/ui/Accessibility.h"
#include "plv724/ui/LastFolder.h"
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
    w.BusyBegins("PLV724");
    EXPECT_EQ(RoleOf(w.BusyDialog()), QAccessible::Dialog);
    w.BusyEnds();
}

TEST_F(DesktopTest, HintsAreTheControlsDescriptions) {
    TfrmMain w;
    const struct {
        QWidget* control;
        QString hint;
    } cases[] = {
        {w.grdFileList, QString::fromLatin1(app::kHintFileList)},
        {w.btnConfig, QString::fromLatin1(app::kHintConfig)},
        {w.btnWRITE,
         QString::fromLatin1(app::kHintWrite).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))},
        {w.btnClose, QString::fromLatin1(app::kHintClose)},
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
    // A port that leads nowhere in every run (the Windows run maps COM1 to COM4).
    d->ChosenPortNumber = 7;
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));

    // On a radio button Enter does nothing: there is no default button to press.
    d->rbtnCom[0]->setFocus();
    QTest::keyClick(d->rbtnCom[0], Qt::Key_Return);
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(boxes.Shown().empty());

    // On Ok it tests the port, which is not there: the box, and the dialog stays.
    d->btnOk->setFocus();
    boxes.Answer(dialogs::Answer::Ok);
    QTest::keyClick(d->btnOk, Qt::Key_Return);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, app::kProblemOnComPort);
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

// The rows of device pixels that the text's letters cover, drawn at a device pixel ratio.
int InkHeight(const QFont& font, const QString& text, qreal ratio) {
    const QFontMetrics fm(font);
    QImage image(QSize(fm.horizontalAdvance(text) + 4, fm.height() + 4) * ratio,
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPointF(2, 2 + fm.ascent()), text);
    painter.end();
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 128) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

// The version label's letters grow with the screen instead of staying 1x letters spread out.
TEST_F(DesktopTest, TheVersionLabelGrowsWithTheScreen) {
    TfrmMain w;
    const QString text = w.Label2->text();
    ASSERT_FALSE(text.isEmpty());
    const int single = InkHeight(w.Label2->font(), text, 1);
    const int twice = InkHeight(w.Label2->font(), text, 2);
    ASSERT_GT(single, 4);
    EXPECT_GE(twice, single * 2 - 2) << "1x: " << single << " rows, 2x: " << twice;
    EXPECT_EQ(w.Label2->font().pixelSize(), 12);
    EXPECT_TRUE(w.Label2->font().bold());
}

// The menu's start folder: the remembered one while it is a folder, else the home folder.
class LastFolderTest : public DesktopTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", oldConfig); }
    QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    QTemporaryDir config;
    QTemporaryDir folders;
};

TEST_F(LastFolderTest, KeptInTheConfigurationFolder) {
    EXPECT_EQ(ui::LastFolderFile(), config.filePath(QStringLiteral("PLV724/last-folder")));
    // The first time: the home folder.
    EXPECT_TRUE(ui::ReadLastFolder().isEmpty());
    EXPECT_EQ(ui::MenuStartFolder(), QDir::homePath());
    // A folder whose name needs more than ASCII and holds blanks.
    const QString chosen = folders.filePath(QStringLiteral("QT-418 Firmware \u00e4"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    ASSERT_TRUE(ui::SaveLastFolder(chosen));
    EXPECT_EQ(ui::ReadLastFolder(), chosen);
    EXPECT_EQ(ui::MenuStartFolder(), chosen);
    // Gone since: the home folder again, and nothing is made up.
    ASSERT_TRUE(QDir(chosen).removeRecursively());
    EXPECT_EQ(ui::MenuStartFolder(), QDir::homePath());
}

TEST_F(LastFolderTest, AnythingButAnAbsoluteFolderIsNotUsed) {
    const QString file = folders.filePath(QStringLiteral("a-file"));
    uitest::WriteFile(file, "x");
    const QByteArray cases[] = {"", "\n", "relative/folder\n", QFile::encodeName(file) + "\n",
                                QByteArray(70000, '/')};
    ASSERT_TRUE(QDir().mkpath(config.filePath(QStringLiteral("PLV724"))));
    for (const QByteArray& content : cases) {
        uitest::WriteFile(ui::LastFolderFile(), content);
        EXPECT_EQ(ui::MenuStartFolder(), QDir::homePath()) << content.left(40).toStdString();
    }
}

TEST_F(LastFolderTest, BrowseTellsTheProgramTheNewFolder) {
    const QString chosen = folders.filePath(QStringLiteral("firmware"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    TfrmMain w;
    QStringList told;
    w.FolderChosen = [&told](const QString& where) { told << where; };
    boxes.Pick(std::nullopt);  // cancelled: nothing to tell
    w.btnBrowseClick();
    EXPECT_TRUE(told.isEmpty());
    boxes.Pick(chosen);
    w.btnBrowseClick();
    EXPECT_EQ(told, QStringList{QDir::toNativeSeparators(QDir(chosen).canonicalPath())});
    EXPECT_EQ(told.value(0), w.WorkingFolder());
}

}  // namespace
