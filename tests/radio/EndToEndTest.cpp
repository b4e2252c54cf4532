// WRITE through the real main window (offscreen) against the simulated radio: the busy dialog
// is the real one and its Cancel button is pressed; the message boxes are answered in advance.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdio>

#include "plv724/firmware/SflFile.h"
#include "plv724/ui/TfrmMsg.h"
#include "plv724/radio/U_Radio.h"
#include "plv724/ui/StringGrid.h"
#include "plv724/ui/fw.h"
#include "tests/radio/RadioTestSupport.h"
#include "tests/ui/UiTestSupport.h"

namespace {

// Presses WRITE on the main window and checks what ends up in the simulated radio's memory, in the
// message boxes and on the window. The fixture puts a firmware file in the work folder and keeps
// the image built from it as the expected result. A test plugs in a radio with chosen faults
// before it creates the window, and queues any box answers before the click. The click returns
// only when the attempt is over, so whatever must happen during a write is done from a QTimer
// callback.
constexpr int kEndToEndBlocks = 20;

class EndToEnd : public ::testing::Test {
protected:
    // The data is 128 * 20 - 3 = 2557 bytes, that is 19 full blocks and 125 bytes, so the last
    // block is not filled by the file. This runs before the test body, so the file is already in
    // the folder when a test constructs its window.
    void SetUp() override {
        const std::map<std::uint32_t, std::vector<std::uint8_t>> data = {
            {0, radiotest::Pattern(128 * kEndToEndBlocks - 3)}};
        uitest::WriteFile(folder.File("KP207_V0300.SFL"),
                          QByteArray::fromStdString(radiotest::PlainSfl(data)));
        int key = 0;
        image = firmware::BuildFirmwareImage(folder.File("KP207_V0300.SFL").toStdString(), key);
    }
    void Plug(radiosim::Options options = {}) {
        // The old simulator has to let go of COM1 before the next one is started on the same
        // number.
        if (sim)
            sim->stop();
        sim = radiotest::StartRadio(std::move(options), 1).sim;  // COM1 of this process
        ASSERT_NE(sim, nullptr);
    }
    void TearDown() override {
        if (sim)
            sim->stop();
    }
    // Call it after the write: the CPU line is computed from the radio's memory at that moment,
    // while the PC line comes from the file's image. A sum of 0x1A2B would be printed as 00001A2B.
    std::string ExpectedLabel() const {
        char cpu[64];
        std::snprintf(cpu, sizeof cpu, "\n        %08X (CPU)\n", sim->matSum());
        std::string pc = firmware::FormatPcChecksum(image.imageSum);
        // Replaces the first CRLF only. The text must contain one, because replace() throws when
        // find() returns npos.
        pc.replace(pc.find("\r\n"), 2, "\n");
        return pc + cpu +
               "The writing procedure is completed.  To terminate the writing procedure, follow "
               "the steps below.\n1. Disconnect the DC cable.\n2. Turn \"S3002\" off.\n"
               "3. Disconnect a D-sub 9 pin straight cable from the radio.\n"
               "4. Click on the OK button on the screen.";
    }

    // Members are destroyed in reverse order, so the simulator goes before the boxes, the folder
    // and the port map.
    uitest::ComMap ports;
    uitest::WorkFolder folder;
    uitest::AnsweredBoxes boxes;
    std::unique_ptr<radiosim::RadioSim> sim;
    firmware::FirmwareImage image;
};

TEST_F(EndToEnd, FailedAttemptThenOkProgramsTheSameImageAndShowsBothSums) {
    radiosim::Options refusing;
    radiosim::CommandFault nak;
    nak.command = 0x43;
    nak.kind = radiosim::ReplyFault::ErrorCode;
    // Only the first 0x43 is refused, so the second attempt can get past this step.
    nak.occurrence = 1;
    refusing.commandFaults = {nak};
    Plug(refusing);
    TfrmMain w;
    ASSERT_TRUE(w.btnWRITE->isEnabled());
    w.move(120, 90);

    // The first attempt fails at the programming selection. The user redoes the cable and
    // switch procedure (the boot program starts again) and OK meets a radio that works.
    QPoint busyAt;
    QString busyCaption;
    bool busyOnTop = false;
    bool replugged = false;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // BusyDialog() is null when no write is running, so position and caption are captured
        // while the dialog is up and compared after the click.
        if (TfrmMsg* busy = w.BusyDialog(); busy != nullptr && busy->isVisible()) {
            busyAt = busy->pos() - w.pos();
            busyCaption = busy->windowTitle();
            busyOnTop = (busy->windowFlags() & Qt::WindowStaysOnTopHint) != 0;
        }
        // The count stays at 1 throughout the second attempt. Without replugged, each tick would
        // restart the radio in the middle of that write.
        if (dialogs::testhook::Messages().size() == 1 && !replugged) {
            sim->powerCycle();
            replugged = true;
        }
    });
    watch.start();
    // The first OK answers the error box and starts the retry, the second answers the closing "Ok
    // ?".
    boxes.Answer(dialogs::Answer::Ok);
    boxes.Answer(dialogs::Answer::Ok);
    w.btnWRITE->click();
    watch.stop();

    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[0].text, "Problem on COM port");
    EXPECT_EQ(boxes.Shown()[0].icon, dialogs::Icon::Error);
    EXPECT_EQ(boxes.Shown()[0].buttons, unsigned{dialogs::kOk | dialogs::kCancel});
    // With the window at (120, 90) the box belongs at (270, 240), the same offset as the busy
    // dialog.
    EXPECT_EQ(boxes.Shown()[0].left, w.x() + 150);
    EXPECT_EQ(boxes.Shown()[0].top, w.y() + 150);
    EXPECT_EQ(boxes.Shown()[1].text, "Ok ?");
    const auto mat = sim->mat();
    // std::equal is given no end for mat, so the size must be checked first.
    ASSERT_GE(mat.size(), image.bytes.size());
    EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), mat.begin()));
    EXPECT_EQ(w.Label1->text().toStdString(), ExpectedLabel());
    EXPECT_EQ(busyAt, QPoint(150, 150));
    EXPECT_EQ(busyCaption, "PLV724");
    EXPECT_TRUE(busyOnTop);
    EXPECT_TRUE(w.isEnabled());
    // isHidden() reads the widget's own flag. isVisible() would also be false merely because the
    // test never shows the main window.
    EXPECT_TRUE(w.ProgressBar->isHidden());
    EXPECT_EQ(w.BusyDialog(), nullptr);
    EXPECT_EQ(w.Radio().RadioPort(), nullptr);
    EXPECT_FALSE(w.imgGreen->isHidden());
}

TEST_F(EndToEnd, RightPressOnAnotherRowThenWriteProgramsTheHighlightedFile) {
    // A second file, newer and so first in the list, with an image of its own.
    const std::map<std::uint32_t, std::vector<std::uint8_t>> newer = {
        {0x100, radiotest::Pattern(128 * 3, 0x33)}};
    uitest::WriteFile(folder.File("KP207_V0400.SFL"),
                      QByteArray::fromStdString(radiotest::PlainSfl(newer)));
    // Fixed dates a day apart make the list order independent of how quickly the two files were
    // written.
    uitest::SetModified(folder.File("KP207_V0300.SFL"),
                        QDateTime(QDate(2024, 5, 9), QTime(9, 0, 0)));
    uitest::SetModified(folder.File("KP207_V0400.SFL"),
                        QDateTime(QDate(2024, 5, 10), QTime(9, 0, 0)));
    Plug();
    TfrmMain w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ui::TStringGrid& grid = *w.grdFileList;
    ASSERT_EQ(grid.Cell(0, 1), "KP207_V0400.SFL");
    ASSERT_EQ(grid.Cell(0, 2), "KP207_V0300.SFL");
    ASSERT_EQ(grid.Row(), 1);

    // Cell() takes column then row, but the model's index() takes row then column: both mean row 2
    // here.
    const QPoint row2 =
        grid.viewport()->mapTo(&w, grid.visualRect(grid.model()->index(2, 0)).center());
    // The events go to the native window rather than to the grid, so Qt itself finds the widget
    // under the point. That is why the position is mapped to window coordinates and the window
    // must be exposed first.
    QTest::mouseMove(w.windowHandle(), row2);
    QTest::mousePress(w.windowHandle(), Qt::RightButton, {}, row2);
    QTest::mouseRelease(w.windowHandle(), Qt::RightButton, {}, row2);
    QCoreApplication::processEvents();

    const QModelIndexList highlighted = grid.selectionModel()->selectedRows();
    ASSERT_EQ(highlighted.size(), 1);
    // The test does not presume whether a right press moves the highlight. Whichever row is
    // highlighted afterwards names the file that must be written.
    const QString highlightedFile = grid.Cell(0, highlighted.front().row());
    int key = 0;
    const firmware::FirmwareImage expected =
        firmware::BuildFirmwareImage(folder.File(highlightedFile).toStdString(), key);
    const QString otherFile =
        highlightedFile == "KP207_V0400.SFL" ? "KP207_V0300.SFL" : "KP207_V0400.SFL";
    // Reset so that both builds start from the same key value.
    key = 0;
    const firmware::FirmwareImage other =
        firmware::BuildFirmwareImage(folder.File(otherFile).toStdString(), key);
    // With equal sums the label check below could not tell the two files apart.
    ASSERT_NE(expected.imageSum, other.imageSum);

    boxes.Answer(dialogs::Answer::Ok);
    w.btnWRITE->click();

    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "Ok ?");
    const auto mat = sim->mat();
    ASSERT_GE(mat.size(), expected.bytes.size());
    EXPECT_TRUE(std::equal(expected.bytes.begin(), expected.bytes.end(), mat.begin()))
        << "programmed a file other than " << highlightedFile.toStdString();
    EXPECT_TRUE(w.Label1->text().startsWith(
        QString::fromStdString(firmware::FormatPcChecksum(expected.imageSum))
            .replace("\r\n", "\n")));
}

TEST_F(EndToEnd, CancelButtonDuringBlockProgrammingEndsQuietly) {
    radiosim::Options slowBlock;
    // The unanswered block holds the progress bar at 4, long enough for the 10 ms poll to see it
    // and press Cancel.
    slowBlock.blockFaults = {{4, radiosim::BlockFaultKind::NoReply}};
    Plug(slowBlock);
    TfrmMain w;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        TfrmMsg* busy = w.BusyDialog();
        if (busy != nullptr && busy->isVisible() && !w.ProgressBar->isHidden() &&
            w.ProgressBar->value() == 4) {
            busy->btnWCancel->click();
        }
    });
    poll.start();
    w.btnWRITE->click();
    poll.stop();

    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(w.Label1->text(), "Now writing...");
    EXPECT_TRUE(w.isEnabled());
    EXPECT_FALSE(w.imgGreen->isHidden());
    EXPECT_TRUE(w.ProgressBar->isHidden());
    EXPECT_EQ(w.BusyDialog(), nullptr);
    EXPECT_EQ(w.Radio().RadioPort(), nullptr);
    std::size_t blocks = 0;
    for (const auto& e : sim->commandLog())
        blocks += e.request.size() == 134 ? 1 : 0;
    // Blocks 0 to 3 were answered and block 4 was sent without a reply, which makes five. A block
    // request is 134 bytes, 128 of data and 6 around them, so the size keeps other commands out of
    // the count.
    EXPECT_EQ(blocks, 5u);
}

// The checksum the user saw is the one written: a file replaced after its selection is shown
// anew at WRITE, and only the next WRITE writes it.
TEST_F(EndToEnd, FileReplacedAfterSelectionIsShownAgainNotWritten) {
    Plug();
    TfrmMain w;
    ASSERT_TRUE(w.btnWRITE->isEnabled());
    const QString shown = w.Memo1->toPlainText();
    ASSERT_TRUE(
        shown.contains(QString::fromStdString(firmware::FormatDisplayChecksum(image.imageSum))));
    const std::map<std::uint32_t, std::vector<std::uint8_t>> other = {
        {0, radiotest::Pattern(128 * (kEndToEndBlocks + 4), 0x33)}};
    // Same name but 24 blocks of another pattern, so only the content tells the new file from the
    // selected one.
    uitest::WriteFile(folder.File("KP207_V0300.SFL"),
                      QByteArray::fromStdString(radiotest::PlainSfl(other)));
    int key = 0;
    const firmware::FirmwareImage replaced =
        firmware::BuildFirmwareImage(folder.File("KP207_V0300.SFL").toStdString(), key);
    ASSERT_NE(replaced.imageSum, image.imageSum);

    w.btnWRITE->click();
    EXPECT_TRUE(boxes.Shown().empty());
    // Zero bytes means that not even bit rate matching was begun.
    EXPECT_EQ(sim->counters().bytesReceived, 0u);
    EXPECT_TRUE(w.Memo1->toPlainText().contains(
        QString::fromStdString(firmware::FormatDisplayChecksum(replaced.imageSum))));
    EXPECT_TRUE(w.isEnabled());
    EXPECT_TRUE(w.btnWRITE->isEnabled());

    boxes.Answer(dialogs::Answer::Ok);
    w.btnWRITE->click();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "Ok ?");
    const auto mat = sim->mat();
    ASSERT_GE(mat.size(), replaced.bytes.size());
    EXPECT_TRUE(std::equal(replaced.bytes.begin(), replaced.bytes.end(), mat.begin()));
}

TEST_F(EndToEnd, FileThatBreaksAfterSelectionIsReportedAndNothingIsProgrammed) {
    Plug();
    TfrmMain w;
    ASSERT_TRUE(w.btnWRITE->isEnabled());
    // The file changes under the program after it was selected: a field is not hexadecimal.
    uitest::WriteFile(folder.File("KP207_V0300.SFL"),
                      "Release\r\nS00600004844521B\r\nS2080000G0112233FF\r\nS804000000FB\r\n");
    // One answer for one box: the error ends the attempt, and no "Ok ?" may follow.
    boxes.Answer(dialogs::Answer::Ok);
    w.btnWRITE->click();

    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].icon, dialogs::Icon::Error);
    // The user must be told about the file, not sent to look for a fault in the cable.
    EXPECT_NE(boxes.Shown()[0].text, "Problem on COM port");
    EXPECT_FALSE(boxes.Shown()[0].text.isEmpty());
    EXPECT_TRUE(w.isEnabled());
    EXPECT_FALSE(w.imgYellow->isHidden());
    EXPECT_TRUE(w.ProgressBar->isHidden());
    EXPECT_EQ(w.BusyDialog(), nullptr);
    EXPECT_EQ(w.Radio().RadioPort(), nullptr);
    // Counts programmed blocks only, so it does not say whether any bytes reached the radio.
    EXPECT_EQ(sim->counters().blocksProgrammed, 0u);
}

}  // namespace
