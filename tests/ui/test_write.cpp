// WRITE through the real main window against the simulated radio: the window shows what the
// write procedure tells it with its lamp, label, progress bar, boxes and busy dialog.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "plv724/firmware/SflFile.h"
#include "plv724/ui/TfrmMsg.h"
#include "plv724/radio/U_Radio.h"
#include "plv724/ui/fw.h"
#include "tools/radiosim/RadioSim.h"
#include "TextFit.h"
#include "UiTestSupport.h"

namespace {

// Drives WRITE from the button click to the final state of the window, with a simulated radio
// mapped as COM1. Each test puts an SFL file in the work folder, plugs in a radio and only then
// builds TfrmMain, because the window is expected to offer the port and the enabled button right
// after construction. The click returns when the write is over, so answers for the boxes are
// queued before it, and anything to be seen during the write has to run from the event loop inside
// it.
class WriteThroughWindow : public ::testing::Test {
protected:
    // Starts the simulator before mapping the port, as the map needs its slave path. A failed
    // ASSERT leaves only this helper, not the test that called it.
    void Plug(radiosim::Options options) {
        sim = std::make_unique<radiosim::RadioSim>(std::move(options));
        ASSERT_TRUE(sim->start()) << sim->errorText();
        ports.Map(1, sim->slavePath());
    }
    void TearDown() override {
        // A test's window is a local and already gone here, so nothing still uses the port when
        // the radio stops.
        if (sim) sim->stop();
    }

    uitest::ComMap ports;
    uitest::WorkFolder folder;
    uitest::AnsweredBoxes boxes;
    std::unique_ptr<radiosim::RadioSim> sim;
};

TEST_F(WriteThroughWindow, ProgramsTheRadioAndEndsGreenWithBothSums) {
    uitest::WriteFile(folder.File("KP207_V0201.SFL"), uitest::PlainSfl({"V2.01"}));
    Plug({});
    TfrmMain w;
    ASSERT_EQ(w.Label3->text(), "COM Port:COM1");
    ASSERT_TRUE(w.btnWRITE->isEnabled());
    w.move(100, 80);
    boxes.Answer(dialogs::Answer::Ok);

    w.btnWRITE->click();  // runs to its end

    int keyPos = 0;
    // The bare name is looked up in the current folder, while the file was written through
    // folder.File; both have to lead to the same file.
    const firmware::FirmwareImage image = firmware::BuildFirmwareImage("KP207_V0201.SFL", keyPos);
    const auto mat = sim->mat();
    // The radio's memory may be larger than the image. std::equal takes its length from the image
    // alone, so this check keeps it from reading past the end of mat.
    ASSERT_GE(mat.size(), image.bytes.size());
    EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), mat.begin()));
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "Ok ?");
    EXPECT_EQ(boxes.Shown()[0].icon, dialogs::Icon::Question);
    EXPECT_EQ(boxes.Shown()[0].buttons, unsigned{dialogs::kOk});
    EXPECT_EQ(boxes.Shown()[0].left, w.x() + 250);
    EXPECT_EQ(boxes.Shown()[0].top, w.y() + 150);
    EXPECT_TRUE(w.isEnabled());
    EXPECT_FALSE(w.imgGreen->isHidden());
    EXPECT_TRUE(w.imgRed->isHidden());
    EXPECT_TRUE(w.ProgressBar->isHidden());
    EXPECT_EQ(w.BusyDialog(), nullptr);
    EXPECT_TRUE(w.Label1->text().startsWith(QStringLiteral("CHECKSUM\n")));
    EXPECT_TRUE(w.Label1->text().contains(QStringLiteral("(CPU)")));
    EXPECT_EQ(w.Radio().RadioPort(), nullptr);
}

TEST_F(WriteThroughWindow, CancelInTheBusyDialogWorksWhileTheWindowIsDisabled) {
    uitest::WriteFile(folder.File("KP207_V0201.SFL"), uitest::PlainSfl({"V2.01"}));
    radiosim::Options silent;
    silent.silentRates = {9600, 4800, 2400};
    Plug(silent);
    TfrmMain w;
    bool windowWasDisabled = false;
    bool busyWasEnabled = false;
    QTimer poll;
    poll.setInterval(20);
    // Fires while click() below is still running, which works only as long as the write keeps
    // processing events. Until the dialog is visible it returns and tries again 20 ms later.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        TfrmMsg* busy = w.BusyDialog();
        if (busy == nullptr || !busy->isVisible()) return;
        windowWasDisabled = !w.isEnabled();
        busyWasEnabled = busy->btnWCancel->isEnabled();
        busy->btnWCancel->click();  // does nothing on a disabled button
        poll.stop();
    });
    poll.start();

    w.btnWRITE->click();

    EXPECT_TRUE(windowWasDisabled);
    EXPECT_TRUE(busyWasEnabled);
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_TRUE(w.isEnabled());
    EXPECT_FALSE(w.imgGreen->isHidden());
    // Cancelling raises no box and leaves the text of the running write in place.
    EXPECT_EQ(w.Label1->text(), "Now writing...");
    EXPECT_EQ(w.BusyDialog(), nullptr);
    EXPECT_EQ(w.Radio().RadioPort(), nullptr);
}

// What a write and a failed attempt leave in the message panel fits it, as Windows lays it out.
TEST_F(WriteThroughWindow, TheMessagesOfAWriteAndOfAFailedAttemptFitTheirPanel) {
    uitest::WriteFile(folder.File("KP207_V0201.SFL"), uitest::PlainSfl({"V2.01"}));
    Plug({});
    TfrmMain w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    boxes.Answer(dialogs::Answer::Ok);
    w.btnWRITE->click();  // runs to its end
    ASSERT_TRUE(w.Label1->text().startsWith(QStringLiteral("CHECKSUM\n")));
    textfit::ExpectAllFit(&w, 9, "written");
    // This fixture's Plug does not stop an earlier simulator, so the test does it before plugging
    // in the second.
    sim->stop();

    // A radio that answers the bit-rate matching wrongly: the attempt fails at once.
    radiosim::Options wrong;
    wrong.matchReply = 0x11;
    Plug(wrong);
    boxes.Answer(dialogs::Answer::Cancel);
    w.btnWRITE->click();
    // The list covers the whole test: the first write's box and the failed attempt's.
    ASSERT_EQ(boxes.Shown().size(), 2u);
    ASSERT_TRUE(w.Label1->text().startsWith(QStringLiteral("No acknowledgement")));
    textfit::ExpectAllFit(&w, 9, "failed");
}

}  // namespace
