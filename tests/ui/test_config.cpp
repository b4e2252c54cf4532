// The configuration dialog: its port scan, the check it shows, Ok on good and bad ports, and
// the Configure flow of the main window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "UiTestSupport.h"
#include "plv724/serial/dc_RsDrv.h"
#include "plv724/ui/MessageDialog.h"
#include "plv724/ui/U_Config.h"
#include "plv724/ui/fw.h"

namespace {

// These tests run the configuration dialog against COM numbers mapped to pseudo-terminals or to
// paths that do not exist. A test maps its ports first, because the dialog scans them in its
// constructor. It then sets ChosenPortNumber, which show() turns into a checked button or a list
// entry. Ok tries to open the selected port: success stores the number and closes the dialog,
// while failure shows a box and goes back to the previous choice. The later tests go through the
// main window's Configure click and check its state, its label and PLV724.ini.
class ConfigTest : public ::testing::Test {
protected:
    // These members outlive the locals of a test body, so the windows are destroyed while the port
    // variables, the current folder and the prepared answers are still in place.
    uitest::ComMap ports;
    uitest::WorkFolder folder;
    uitest::AnsweredBoxes boxes;

    // Gives the number of the checked port, 1 to 10, or 0 when no button is checked, as when the
    // choice is in the list of other ports. Port n sits at index n - 1.
    static int Checked(const TfrmConfig& d) {
        int found = 0;
        for (int n = 1; n <= 10; ++n) {
            if (d.rbtnCom[static_cast<std::size_t>(n - 1)]->isChecked()) {
                // With 2 and 7 both checked, found is already 2 at n = 7, so the test fails there.
                // It has to be an EXPECT: a gtest ASSERT returns without a value and cannot stand
                // in a function returning int.
                EXPECT_EQ(found, 0) << "two buttons checked";
                found = n;
            }
        }
        return found;
    }
};

TEST_F(ConfigTest, PortsThatDoNotOpenShowDisabledButtonsWithTheirReason) {
    // The pseudo-terminals must live as long as the dialogs that open them: the slave's path is of
    // use only while its master is open.
    uitest::PtyPort com2;
    uitest::PtyPort com7;
    ports.Map(2, com2.Path());
    ports.Map(7, com7.Path());
    TfrmMain w;
    // This dialog is never shown. Buttons and tooltips are already settled by the constructor, so
    // a port mapped after this line would come too late.
    TfrmConfig d(&w);
    for (int n = 1; n <= 10; ++n) {
        QRadioButton* b = d.rbtnCom[static_cast<std::size_t>(n - 1)];
        EXPECT_EQ(b->isEnabled(), n == 2 || n == 7) << n;
        EXPECT_TRUE(b->toolTip().startsWith(QStringLiteral("COM%1: ").arg(n)))
            << b->toolTip().toStdString();
    }
    EXPECT_TRUE(d.rbtnCom[1]->toolTip().contains(QString::fromStdString(com2.Path())));
    EXPECT_TRUE(d.rbtnCom[3]->toolTip().contains(QStringLiteral("/nonexistent/plv724-test-com4")));
    EXPECT_GT(d.rbtnCom[3]->toolTip().count(u'\n'), 0);  // the reason under the device
    EXPECT_EQ(d.windowTitle(), "Configuration");
    // The ampersand marks the shortcut digit. COM1 already has the 1, so COM10 takes its 0.
    EXPECT_EQ(d.rbtnCom[9]->text(), "COM1&0");
}

TEST_F(ConfigTest, TheTenButtonsKeepTheirPlacesAndTheOtherPortsSitBelowThem) {
    TfrmMain w;
    TfrmConfig d(&w);
    const char* const captions[] = {"COM&1", "COM&2", "COM&3", "COM&4", "COM&5",
                                    "COM&6", "COM&7", "COM&8", "COM&9", "COM1&0"};
    // The steps between rows are uneven (28, 28, 26, 26), so the places are listed, not computed.
    // Five buttons go in each column: i = 7, COM8, is expected at x 120, y 88.
    const int rows[] = {32, 60, 88, 114, 140};
    for (int i = 0; i < 10; ++i) {
        const QRadioButton* b = d.rbtnCom[static_cast<std::size_t>(i)];
        EXPECT_EQ(b->text(), captions[i]);
        EXPECT_EQ(b->parentWidget(), static_cast<QWidget*>(d.GroupBox1));
        EXPECT_EQ(b->geometry(), QRect(i < 5 ? 12 : 120, rows[i % 5], 80, 17)) << i;
    }
    EXPECT_EQ(d.GroupBox1->geometry(), QRect(12, 32, 245, 177));
    EXPECT_EQ(d.btnOk->geometry(), QRect(276, 136, 75, 25));
    EXPECT_EQ(d.btnCancel->geometry(), QRect(276, 180, 75, 25));
    // The dialog grew downward only, by the row of the other ports.
    EXPECT_EQ(d.width(), 368);
    EXPECT_GT(d.height(), 223);
    const QRect row = d.OtherPortList()->geometry();
    // QRect::bottom() is top + height - 1, so the group box ends at 32 + 177 - 1 = 208 and the row
    // may start no higher than that.
    EXPECT_GE(row.top(), d.GroupBox1->geometry().bottom());
    EXPECT_LE(row.bottom(), d.height());
    EXPECT_EQ(d.OtherPortLabel()->text(), "Other &port:");  // Alt+P
    EXPECT_EQ(d.OtherPortLabel()->accessibleName(), "Other port");
    EXPECT_EQ(d.OtherPortList()->accessibleName(), "Other port");
    // A label's shortcut moves the focus to its buddy; without one, Alt+P would not reach the
    // list.
    EXPECT_EQ(d.OtherPortLabel()->buddy(), d.OtherPortList());
}

TEST_F(ConfigTest, OtherPortsAreListedAfterTheTenAndChoosingOneUnchecksTheButtons) {
    uitest::PtyPort com2;
    uitest::PtyPort com14;
    uitest::PtyPort com31;
    ports.Map(2, com2.Path());
    ports.Map(14, com14.Path());
    ports.Map(31, com31.Path());
    // A mapped port above ten is listed even when its device does not exist, so the list has three
    // entries and not two.
    ports.Map(12, "/nonexistent/plv724-test-com12");
    TfrmMain w;
    TfrmConfig d(&w);
    // Set before show(), which is where the number becomes a selection.
    d.ChosenPortNumber = 2;
    d.show();
    QComboBox* other = d.OtherPortList();
    ASSERT_EQ(other->count(), 3);
    // Sorted by number, although the ports were mapped in the order 14, 31, 12.
    const int numbers[] = {12, 14, 31};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(other->itemData(i).toInt(), numbers[i]);
        // A pseudo-terminal has no name of its own: the entry is the port's name.
        EXPECT_EQ(other->itemText(i), QStringLiteral("COM%1").arg(numbers[i]));
        const QString tip = other->itemData(i, Qt::ToolTipRole).toString();
        EXPECT_TRUE(tip.startsWith(QStringLiteral("COM%1: ").arg(numbers[i]))) << tip.toStdString();
    }
    EXPECT_TRUE(other->itemData(1, Qt::ToolTipRole)
                    .toString()
                    .contains(QString::fromStdString(com14.Path())));
    // The adapter's line: a pseudo-terminal tells nothing.
    EXPECT_TRUE(other->itemData(1, Qt::ToolTipRole).toString().endsWith("\nnothing known"));
    EXPECT_EQ(other->currentIndex(), -1);
    EXPECT_EQ(Checked(d), 2);

    // Qt emits activated() only for a user's pick, not for setCurrentIndex(), so the test has to
    // send it as well.
    other->setCurrentIndex(1);
    emit other->activated(1);  // as the user's pick
    EXPECT_EQ(Checked(d), 0);
    EXPECT_TRUE(other->toolTip().contains(QString::fromStdString(com14.Path())));
    d.btnOkClick();
    EXPECT_EQ(d.result(), mrOk);
    EXPECT_EQ(d.ChosenPortNumber, 14);

    // And back: a button clears the list.
    TfrmConfig again(&w);
    again.ChosenPortNumber = 14;
    again.show();
    EXPECT_EQ(Checked(again), 0);
    EXPECT_EQ(again.OtherPortList()->currentData().toInt(), 14);
    // Button and list hold one choice between them, so checking COM2 must clear COM14 from the
    // list; otherwise Ok would have two candidates.
    again.rbtnCom[1]->setChecked(true);
    EXPECT_EQ(again.OtherPortList()->currentIndex(), -1);
    again.btnOkClick();
    EXPECT_EQ(again.ChosenPortNumber, 2);
}

TEST_F(ConfigTest, OkOnAnOtherPortThatCannotOpenBringsThePreviousChoiceBack) {
    uitest::PtyPort com3;
    ports.Map(3, com3.Path());
    ports.Map(12, "/nonexistent/plv724-test-com12");
    TfrmMain w;
    TfrmConfig d(&w);
    d.ChosenPortNumber = 3;
    d.show();
    QComboBox* other = d.OtherPortList();
    ASSERT_EQ(other->count(), 1);
    other->setCurrentIndex(0);
    emit other->activated(0);
    // The answer is queued before the click, because the box opens and is answered inside
    // btnOkClick().
    boxes.Answer(dialogs::Answer::Ok);
    d.btnOkClick();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown().front().text, "Problem on COM port");
    EXPECT_TRUE(d.isVisible());
    // The failed attempt left the stored number at 3, and the controls show it again: COM3
    // checked, nothing selected in the list.
    EXPECT_EQ(d.ChosenPortNumber, 3);
    EXPECT_EQ(Checked(d), 3);
    EXPECT_EQ(other->currentIndex(), -1);
    EXPECT_TRUE(other->itemData(0, Qt::ToolTipRole).toString().startsWith("COM12: "));
}

TEST_F(ConfigTest, PortHeldByAnotherProgramIsDisabledAndSaysWhy) {
    uitest::PtyPort com3;
    ports.Map(3, com3.Path());
    TfrmMain w;
    TCRsDrv holder;  // the other program
    // Opened before the dialog is built, so that the scan itself meets a port in use.
    ASSERT_EQ(holder.Open("COM3"), 0);
    TfrmConfig d(&w);
    EXPECT_FALSE(d.rbtnCom[2]->isEnabled());
    const QStringList tip = d.rbtnCom[2]->toolTip().split(u'\n');
    // One line each for the device, the reason and the adapter. ASSERT stops here on another
    // count, since the lines are indexed below.
    ASSERT_EQ(tip.size(), 3) << d.rbtnCom[2]->toolTip().toStdString();
    EXPECT_TRUE(tip[0].contains(QString::fromStdString(com3.Path())));
    EXPECT_FALSE(tip[1].isEmpty());
    EXPECT_NE(tip[1], "Port Open Error");  // the system's reason, not the driver's fixed text
    EXPECT_EQ(tip[2], "nothing known");    // what is behind it: a pseudo-terminal tells nothing
    holder.Close();
    // A new dialog makes a new scan, which finds the port free again.
    TfrmConfig again(&w);
    EXPECT_TRUE(again.rbtnCom[2]->isEnabled());
}

TEST_F(ConfigTest, ShowChecksTheChosenPortOrCom1) {
    TfrmMain w;
    // Pairs of stored number and expected button. 0 and -3 are no port and fall back to COM1; 10
    // is the last number that has a button.
    for (auto [chosen, checked] :
         std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {10, 10}, {7, 7}, {0, 1}, {-3, 1}}) {
        TfrmConfig d(&w);
        d.ChosenPortNumber = chosen;
        d.show();
        EXPECT_EQ(Checked(d), checked) << chosen;
        EXPECT_FALSE(d.rbtnCom[static_cast<std::size_t>(checked - 1)]
                         ->isEnabled());  // checked though disabled
        EXPECT_EQ(d.OtherPortList()->currentIndex(), -1);
        d.close();
    }
}

TEST_F(ConfigTest, AChosenPortAboveTenThatIsAbsentIsShownAsStored) {
    TfrmMain w;
    TfrmConfig d(&w);
    ASSERT_EQ(d.OtherPortList()->count(), 0);
    d.ChosenPortNumber = 14;
    d.show();
    EXPECT_EQ(Checked(d), 0);
    QComboBox* other = d.OtherPortList();
    // The list was empty after the scan, so this entry was added by show() for the stored number
    // alone.
    ASSERT_EQ(other->count(), 1);
    EXPECT_EQ(other->currentText(), "COM14");
    EXPECT_EQ(other->currentData().toInt(), 14);
    EXPECT_TRUE(other->toolTip().startsWith("COM14: ")) << other->toolTip().toStdString();
}

TEST_F(ConfigTest, OkOnPortThatCannotOpenKeepsTheDialogAndThePreviousChoice) {
    uitest::PtyPort com2;
    ports.Map(2, com2.Path());
    TfrmMain w;
    w.move(40, 30);
    TfrmConfig d(&w);
    d.ChosenPortNumber = 2;
    d.show();
    d.rbtnCom[5]->setChecked(true);  // COM6: nothing there
    boxes.Answer(dialogs::Answer::Ok);
    d.btnOkClick();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    const auto& box = boxes.Shown().front();
    EXPECT_EQ(box.text, "Problem on COM port");
    EXPECT_EQ(box.icon, dialogs::Icon::Error);
    EXPECT_EQ(box.buttons, unsigned{dialogs::kOk});
    // The box is placed from the main window's corner: a window at 40, 30 puts it at 190, 180.
    EXPECT_EQ(box.left, w.x() + 150);
    EXPECT_EQ(box.top, w.y() + 150);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.result(), 0);
    EXPECT_EQ(d.ChosenPortNumber, 2);
    EXPECT_EQ(Checked(d), 2);

    // COM2 is checked again after the refusal, so a plain second Ok succeeds and the count of
    // boxes stays at one.
    d.btnOkClick();  // COM2 opens
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), mrOk);
    EXPECT_EQ(boxes.Shown().size(), 1u);
}

TEST_F(ConfigTest, OkOnAPortTakenSinceTheScanKeepsTheSystemsReason) {
    uitest::PtyPort com3;
    ports.Map(3, com3.Path());
    TfrmMain w;
    TfrmConfig d(&w);
    d.ChosenPortNumber = 3;
    d.show();
    ASSERT_TRUE(d.rbtnCom[2]->isEnabled());
    TCRsDrv holder;  // another program takes it after the scan
    ASSERT_EQ(holder.Open("COM3"), 0);
    boxes.Answer(dialogs::Answer::Ok);
    d.btnOkClick();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown().front().text, "Problem on COM port");  // the box keeps its one text
    // The scan found the port free, so a reason in this tooltip can only come from the attempt
    // made by Ok.
    const QString tip = d.rbtnCom[2]->toolTip();
    EXPECT_TRUE(tip.startsWith(QStringLiteral("COM3: "))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("busy"))) << tip.toStdString();
    EXPECT_FALSE(tip.contains(QStringLiteral("Port Open Error"))) << tip.toStdString();
    EXPECT_TRUE(d.isVisible());
    holder.Close();
}

TEST_F(ConfigTest, NothingOpensEveryButtonDisabledCom1CheckedOkComplains) {
    TfrmMain w;
    TfrmConfig d(&w);
    d.ChosenPortNumber = 0;
    d.show();
    for (QRadioButton* b : d.rbtnCom)
        EXPECT_FALSE(b->isEnabled());
    EXPECT_EQ(Checked(d), 1);
    boxes.Answer(dialogs::Answer::Ok);
    d.btnOkClick();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown().front().text, "Problem on COM port");
    EXPECT_TRUE(d.isVisible());
    // Checking COM1 is only a fallback on the screen; the refused Ok does not turn the stored 0
    // into 1.
    EXPECT_EQ(d.ChosenPortNumber, 0);
    EXPECT_EQ(Checked(d), 1);
    d.btnCancelClick();
    EXPECT_EQ(d.result(), mrCancel);
}

// Runs the modal Configure click; act() plays the user inside the dialog.
void RunConfigure(TfrmMain& w, const std::function<void(TfrmConfig&)>& act) {
    bool acted = false;
    // Queued before the click, because btnConfigClick() returns only once the dialog is closed;
    // the timer fires in the dialog's own event loop. For the same reason act() must end by
    // closing the dialog.
    QTimer::singleShot(0, [&] {
        auto* d = dynamic_cast<TfrmConfig*>(QApplication::activeModalWidget());
        if (d == nullptr) {
            ADD_FAILURE() << "no configuration dialog";
            return;
        }
        acted = true;
        act(*d);
    });
    w.btnConfigClick();
    EXPECT_TRUE(acted);
}

TEST_F(ConfigTest, SettingOf12ShowsCom12AndOkOnCom1SavesIt) {
    uitest::PtyPort com1;
    ports.Map(1, com1.Path());
    // Written before the main window is built, since its constructor reads the setting.
    uitest::WriteFile(folder.File("PLV724.ini"), "12");
    TfrmMain w;
    ASSERT_EQ(w.Label3->text(), "COM Port:COM12");
    RunConfigure(w, [&](TfrmConfig& d) {
        EXPECT_EQ(d.ChosenPortNumber, 12);
        EXPECT_EQ(Checked(d), 0);
        EXPECT_EQ(d.OtherPortList()->currentData().toInt(), 12);
        d.rbtnCom[0]->setChecked(true);
        d.btnOk->click();
    });
    EXPECT_EQ(w.State().comPortNumber, 1);
    EXPECT_EQ(w.Label3->text(), "COM Port:COM1");
    EXPECT_EQ(uitest::ReadFile(folder.File("PLV724.ini")), "1");
}

TEST_F(ConfigTest, AnOtherPortAcceptedIsSavedAsItsNumberAndReadBack) {
    uitest::PtyPort com14;
    ports.Map(14, com14.Path());
    {
        // The inner block destroys this window first, so the next one can know 14 only from the
        // file.
        TfrmMain w;
        RunConfigure(w, [&](TfrmConfig& d) {
            const int index = d.OtherPortList()->findData(14);
            ASSERT_GE(index, 0);
            d.OtherPortList()->setCurrentIndex(index);
            emit d.OtherPortList()->activated(index);
            d.btnOk->click();
        });
        EXPECT_EQ(w.State().comPortNumber, 14);
        EXPECT_EQ(w.Label3->text(), "COM Port:COM14");
        EXPECT_EQ(uitest::ReadFile(folder.File("PLV724.ini")), "14");
    }
    TfrmMain next;
    EXPECT_EQ(next.Label3->text(), "COM Port:COM14");
    RunConfigure(next, [&](TfrmConfig& d) {
        EXPECT_EQ(Checked(d), 0);
        EXPECT_EQ(d.OtherPortList()->currentData().toInt(), 14);
        d.btnCancel->click();
    });
}

TEST_F(ConfigTest, SamePortOrCancelWritesNothing) {
    uitest::PtyPort com4;
    ports.Map(4, com4.Path());
    uitest::WriteFile(folder.File("PLV724.ini"), "4\r\n");  // a rewrite would drop the line end
    TfrmMain w;
    // COM4 opens, so this Ok is accepted; the file stays untouched because the number has not
    // changed. The next two runs leave by Cancel and by closing the window.
    RunConfigure(w, [](TfrmConfig& d) { d.btnOk->click(); });
    RunConfigure(w, [](TfrmConfig& d) {
        d.rbtnCom[0]->setChecked(true);
        d.btnCancel->click();
    });
    RunConfigure(w, [](TfrmConfig& d) { d.close(); });
    EXPECT_EQ(w.State().comPortNumber, 4);
    EXPECT_EQ(uitest::ReadFile(folder.File("PLV724.ini")), "4\r\n");
}

// The choice holds for this run, and the user hears that it was not kept.
TEST_F(ConfigTest, AcceptedChangeThatCannotBeSavedIsSaid) {
    uitest::PtyPort com2;
    uitest::PtyPort com3;
    ports.Map(2, com2.Path());
    ports.Map(3, com3.Path());
    uitest::WriteFile(folder.File("PLV724.ini"), "2");
    TfrmMain w;
    // Done after the main window has read the 2. A folder of the same name then stands where the
    // file would have to be created.
    ASSERT_TRUE(QFile::remove(folder.File("PLV724.ini")));
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("PLV724.ini")));  // the file cannot be made now
    boxes.Answer(dialogs::Answer::Ok);
    RunConfigure(w, [](TfrmConfig& d) {
        d.rbtnCom[2]->setChecked(true);
        d.btnOk->click();
    });
    ASSERT_EQ(boxes.Shown().size(), 1u);
    // The reason in brackets is the system's own words, which differ between systems.
    const QString text = boxes.Shown().front().text;
    const QString head = "The COM port number cannot be saved: \"" +
                         QDir::toNativeSeparators(folder.File("PLV724.ini")) +
                         "\" cannot be written (";
    const QString tail =
        "). COM3 is used until the program ends; the next start reads the settings file as it is, "
        "or looks for a port again.";
    // Makes sure that a reason stands between head and tail, and that the two matches below do not
    // overlap.
    EXPECT_GT(text.size(), head.size() + tail.size()) << text.toStdString();
    EXPECT_TRUE(text.startsWith(head)) << text.toStdString();
    EXPECT_TRUE(text.endsWith(tail)) << text.toStdString();
    EXPECT_EQ(w.State().comPortNumber, 3);
    EXPECT_EQ(w.Label3->text(), "COM Port:COM3");
}

TEST_F(ConfigTest, AcceptedChangeIsSavedInTheFolderBrowsedTo) {
    uitest::PtyPort com2;
    uitest::PtyPort com3;
    ports.Map(2, com2.Path());
    ports.Map(3, com3.Path());
    uitest::WriteFile(folder.File("PLV724.ini"), "2");
    TfrmMain w;
    uitest::WorkFolder other;
    const QString otherPath = other.Path();
    // Creating the second WorkFolder made it the current directory. Going back leaves the change
    // of folder to the Browse click.
    QDir::setCurrent(folder.Path());
    boxes.Pick(otherPath);
    w.btnBrowseClick();
    // Path() is canonical, so the picked folder has one spelling even where the temporary
    // directory is reached through a symbolic link.
    ASSERT_EQ(w.WorkingFolder(), otherPath);
    RunConfigure(w, [](TfrmConfig& d) {
        d.rbtnCom[2]->setChecked(true);
        d.btnOk->click();
    });
    EXPECT_EQ(uitest::ReadFile(other.File("PLV724.ini")), "3");
    EXPECT_EQ(uitest::ReadFile(folder.File("PLV724.ini")), "2");
}

}  // namespace
