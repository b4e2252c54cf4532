// Beside the write's fixed texts in the real main window: the failed attempt's reason behind the
// problem box's details, the time left above the progress bar, and what a USB adapter costs,
// against the simulated radio on pseudo-terminals (through the slow-adapter relay for one).
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "UiTestSupport.h"
#include "plv724/radio/U_Radio.h"
#include "plv724/ui/fw.h"
#include "tests/firmware/SflTestFiles.h"
#include "tools/radiosim/RadioSim.h"
#include "tools/usbrelay/UsbRelay.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Checks the notes a write adds to the main window: the problem box's details, the time left and
// the adapter note. The fixture starts a simulated radio, puts a relay in front of it when replies
// are to come late, and maps the resulting device as COM1. The two labels live only during the
// write, so the tests look at them from the progress bar's valueChanged signal, which arrives
// inside click(), and compare what was seen afterwards. Image sizes are chosen in blocks because
// the bar, the messages and the labels all go by block number. The text here is compared whole
// with Label1 after a failed attempt.
const QString kNoAcknowledgement = QStringLiteral(
    "No acknowledgement from the radio.  Please do the following procedure again.\n"
    "1. Disconnect the DC cable.\n"
    "2. Connect a D-sub 9 pin straight cable.\n"
    "3. Turn \"S3002\" on.\n"
    "4. Connect the DC cable to the radio.\n"
    "5. Click on the OK button on the screen.");

// A plain SFL file whose image fills blocks 0 to blocks - 1.
QByteArray SflOfBlocks(int blocks) {
    // A block is 128 bytes, so four records of 32 fill one: 12 blocks give 48 records, the last at
    // address 1504. Each record repeats one byte, its address divided by 7 and cut to 8 bits, so
    // neighbouring records differ (0, 4, 9, 13); the values wrap to 0 at address 1792, where block
    // 14 begins.
    std::string text = "QT-418 main unit\r\nS00600004844521B\r\n";
    constexpr std::uint32_t kRecordBytes = 32;
    for (std::uint32_t at = 0; at < static_cast<std::uint32_t>(blocks) * 128; at += kRecordBytes)
        text +=
            fwtest::S2(at, fwtest::Bytes(kRecordBytes, static_cast<std::uint8_t>(at / 7))) + "\r\n";
    return QByteArray::fromStdString(text + "S804000000FB\r\n");
}

// What a label beside the fixed controls shows at one moment.
struct Seen {
    bool visible = false;
    QString text;
};

// Copies the state, since the label changes as the write goes on. isVisible() is true only if the
// window itself is shown, so tests that expect a visible label call w.show() first.
Seen Look(const QLabel* label) {
    return {label->isVisible(), label->text()};
}

// Holds the radio, the optional relay and the port map for one test. The relay sits in front of
// the simulator and uses its slave path, so it is started after the simulator and stopped before
// it.
class WriteNotes : public ::testing::Test {
protected:
    void TearDown() override {
        if (relay)
            relay->stop();
        if (sim)
            sim->stop();
    }
    // May be called repeatedly in one test: it first stops what the previous case left running.
    // Without a latency the port leads straight to the simulator.
    void Plug(radiosim::Options options,
              std::optional<std::chrono::milliseconds> latency = std::nullopt) {
        if (relay)
            relay->stop();
        if (sim)
            sim->stop();
        // Drops the old relay before its simulator is replaced, and leaves the pointer null for a
        // case on a direct line.
        relay.reset();
        sim = std::make_unique<radiosim::RadioSim>(std::move(options));
        ASSERT_TRUE(sim->start()) << sim->errorText();
        device = sim->slavePath();
        if (latency) {
            std::string error;
            relay = usbrelay::StartInFront(sim->slavePath(), *latency, &error);
            ASSERT_TRUE(relay) << error;
            // From here on the relay's end is the port; the adapter test builds its sysfs path and
            // the expected setserial command from this same value.
            device = relay->slavePath();
        }
        ports.Map(1, device);
    }
    void UseImageOf(int blocks) {
        uitest::WriteFile(folder.File("KP207_V0201.SFL"), SflOfBlocks(blocks));
    }

    // Inside Panel7, over none of the write's controls, and the whole text within it.
    static void ExpectFitsBesideTheBar(const TfrmMain& w, const QLabel* label) {
        // geometry() is relative to the parent, so these comparisons mean something only while the
        // label and the bar are both direct children of Panel7.
        EXPECT_TRUE(w.Panel7->contentsRect().contains(label->geometry()));
        EXPECT_FALSE(label->geometry().intersects(w.ProgressBar->geometry()));
        const int width = label->contentsRect().width();
        const QFontMetrics metrics(label->font());
        if (label->wordWrap()) {
            EXPECT_LE(label->heightForWidth(width), label->contentsRect().height())
                << label->text().toStdString();
            // A wrapped label breaks at spaces and at zero-width spaces. A piece wider than the
            // label would be cut off even when the height fits, so each piece is measured by
            // itself.
            const QStringList words =
                label->text().split(QRegularExpression(QStringLiteral("[ \\x{200B}]")));
            for (const QString& word : words)
                EXPECT_LE(metrics.horizontalAdvance(word), width) << word.toStdString();
        } else {
            EXPECT_LE(metrics.horizontalAdvance(label->text()), width)
                << label->text().toStdString();
        }
    }

    uitest::ComMap ports;
    uitest::WorkFolder folder;
    uitest::AnsweredBoxes boxes;
    std::unique_ptr<radiosim::RadioSim> sim;
    // Declared after sim and therefore destroyed before it; null on a direct line.
    std::unique_ptr<usbrelay::UsbRelay> relay;
    std::string device;
};

// Fault positions count from 0 and the messages from 1: a fault at block 5 is reported as "block 6
// of 12", one at 2 as "block 3 of 12". A refused block must also mention the erased radio, whereas
// a refused device selection must say that nothing changed. A code is expected in the text only
// where the simulator sends one.
TEST_F(WriteNotes, TheProblemBoxKeepsItsTextAndCarriesTheStepTheBlockAndTheCode) {
    const struct {
        const char* what;
        radiosim::Options options;
        std::vector<QString> said;
    } cases[] = {
        {"a block refused with a code",
         [] {
             radiosim::Options o;
             o.blockFaults = {{5, radiosim::BlockFaultKind::ErrorCode, radiosim::kErrProgramming}};
             return o;
         }(),
         {QStringLiteral("The radio refused block 6 of 12."), QStringLiteral("error 0x53"),
          QStringLiteral("erased")}},
        {"a block answered with NAK",
         [] {
             radiosim::Options o;
             o.blockFaults = {{2, radiosim::BlockFaultKind::Nak, 0}};
             return o;
         }(),
         {QStringLiteral("The radio refused block 3 of 12."), QStringLiteral("erased")}},
        {"the device selection refused",
         [] {
             radiosim::Options o;
             o.commandFaults = {
                 {0x10, radiosim::ReplyFault::ErrorCode, 0, radiosim::kErrDeviceCode, 0ms, {}}};
             return o;
         }(),
         {QStringLiteral("The radio refused the device selection."), QStringLiteral("error 0x21"),
          QStringLiteral("Nothing on the radio changed.")}},
    };
    UseImageOf(12);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Plug(c.options);
        TfrmMain w;
        w.move(100, 80);
        ASSERT_TRUE(w.btnWRITE->isEnabled());
        boxes.Answer(dialogs::Answer::Cancel);
        // The boxes are recorded for the whole test, so each case counts from what the earlier
        // ones left.
        const std::size_t before = boxes.Shown().size();

        w.btnWRITE->click();

        ASSERT_EQ(boxes.Shown().size(), before + 1);
        const auto& box = boxes.Shown().back();
        EXPECT_EQ(box.text, QStringLiteral("Problem on COM port"));
        EXPECT_EQ(box.icon, dialogs::Icon::Error);
        EXPECT_EQ(box.buttons, unsigned{dialogs::kOk | dialogs::kCancel});
        EXPECT_EQ(box.left, w.x() + 150);
        EXPECT_EQ(box.top, w.y() + 150);
        for (const QString& words : c.said)
            EXPECT_TRUE(box.detail.contains(words)) << box.detail.toStdString();
        // The advice on what to check has to start on a line of its own.
        EXPECT_TRUE(box.detail.contains(QStringLiteral("\nCheck the ")))
            << box.detail.toStdString();
        EXPECT_EQ(w.Label1->text(), kNoAcknowledgement);
        EXPECT_TRUE(w.isEnabled());
        EXPECT_EQ(w.Radio().RadioPort(), nullptr);
    }
}

TEST_F(WriteNotes, TimeLeftStandsAboveTheBarFromTheEighthBlockAndIsGoneAfterTheWrite) {
    constexpr int kBlocks = 12;
    UseImageOf(kBlocks);
    Plug({});
    TfrmMain w;
    w.show();
    boxes.Answer(dialogs::Answer::Ok);
    // Taken before the write, to show later that the time left did not push the bar aside.
    const QRect barPlace = w.ProgressBar->geometry();
    // The bar's value is the last block sent; the time left comes once block 8 is
    // acknowledged, so it is there when the 9th is sent.
    std::vector<std::pair<int, Seen>> seen;
    // valueChanged comes only when the value differs from the last one, so block 0 may be absent
    // from the list. The loop below therefore judges the entries it finds and does not expect one
    // for every block.
    QObject::connect(w.ProgressBar, &QProgressBar::valueChanged, [&](int value) {
        seen.emplace_back(value, Look(w.TimeLeftLabel()));
        if (value == 8) {
            ExpectFitsBesideTheBar(w, w.TimeLeftLabel());
            EXPECT_EQ(w.TimeLeftLabel()->accessibleName(), w.TimeLeftLabel()->text());
            EXPECT_EQ(w.Label1->text(), QStringLiteral("Now writing..."));
            EXPECT_EQ(w.ProgressBar->geometry(), barPlace);
        }
    });

    w.btnWRITE->click();

    ASSERT_EQ(boxes.Shown().size(), 1U);
    EXPECT_EQ(boxes.Shown()[0].text, QStringLiteral("Ok ?"));
    ASSERT_FALSE(seen.empty());
    // The 12 blocks are numbered 0 to 11, so the last entry is 11. Resetting the bar after the
    // write would add another entry and fail here.
    EXPECT_EQ(seen.back().first, kBlocks - 1);
    for (const auto& [value, look] : seen) {
        SCOPED_TRACE(value);
        // Hidden for values up to 7, visible for 8 to 11.
        EXPECT_EQ(look.visible, value >= 8);
        if (look.visible) {
            // Seconds take two digits: "0:07 left" matches, "0:7 left" does not.
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+:\\d\\d left$"))
                            .match(look.text)
                            .hasMatch())
                << look.text.toStdString();
        }
    }
    EXPECT_FALSE(w.TimeLeftLabel()->isVisible());
    EXPECT_TRUE(w.Label1->text().startsWith(QStringLiteral("CHECKSUM\n")));
}

// The note says once what the adapter costs and how to set it, where the write leaves Panel7
// empty, and goes with the attempt: Label1's next text needs the panel.
TEST_F(WriteNotes, AnAdapterNoteSaysTheCostAndHowToSetTheTimerDuringTheWrite) {
    QTemporaryDir sysfs;
    ASSERT_TRUE(sysfs.isValid());
    // The first case must be noticed from late replies, the second from the timer value in sysfs,
    // and the third must give no note. An empty start stands for "no note expected".
    const struct {
        const char* what;
        int blocks;
        std::optional<std::chrono::milliseconds> latency;  // through the relay
        std::optional<int> timerMs;                        // what sysfs tells of the port
        QString start;
        QString middle;
    } cases[] = {
        {"replies held 16 ms", 40, 16ms, std::nullopt,
         QStringLiteral("Slow USB adapter: replies come "), QStringLiteral(" at 1 ms. ")},
        {"a timer left at 16 ms", 2, std::nullopt, 16,
         QStringLiteral("The USB adapter's latency timer is 16 ms: "),
         QStringLiteral("Set it to 1 ms: ")},
        {"a direct line", 40, std::nullopt, std::nullopt, QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The timer case has only 2 blocks, so its note must be up by block 1, with hardly any
        // replies to measure.
        UseImageOf(c.blocks);
        radiosim::Options paced;
        // A direct line's radio replies as soon as it has read a block: on a busy machine a
        // paced one's replies come late too (by the scheduler, not the line).
        paced.pace = !c.start.isEmpty();
        // With no programming time in the radio, late replies in the first case come from the
        // relay.
        paced.programTime = 0ms;
        paced.eraseTime = 50ms;
        Plug(paced, c.latency);
        // Named after the block count, so the two cases of 40 share a root. Neither writes a timer
        // file, so neither finds one there.
        const std::string root = sysfs.filePath(QString::number(c.blocks)).toStdString();
        if (c.timerMs) {
            // The port's directory is named after the last part of the resolved device path: a
            // device /dev/pts/5 gives class/tty/5/device.
            const fs::path port =
                fs::path(root) / "class" / "tty" / fs::canonical(device).filename() / "device";
            fs::create_directories(port);
            // The temporary stream closes at the end of this statement, so the value is on disk
            // before the write looks for it.
            std::ofstream(port / "latency_timer") << *c.timerMs << "\n";
        }
        TfrmMain w;
        w.show();
        w.Radio().SetSysfsRoot(root);
        boxes.Answer(dialogs::Answer::Ok);
        Seen last;
        QObject::connect(w.ProgressBar, &QProgressBar::valueChanged, [&](int value) {
            // Looks only when the last block is sent, by which time the note has had the whole
            // write to appear.
            if (value != c.blocks - 1)
                return;
            last = Look(w.AdapterNoteLabel());
            if (last.visible) {
                ExpectFitsBesideTheBar(w, w.AdapterNoteLabel());
                // Both labels can be up at once, so they must not share any space.
                EXPECT_FALSE(
                    w.AdapterNoteLabel()->geometry().intersects(w.TimeLeftLabel()->geometry()));
            }
        });

        w.btnWRITE->click();

        ASSERT_EQ(boxes.Shown().size(), 1U);
        EXPECT_EQ(boxes.Shown()[0].text, QStringLiteral("Ok ?"));
        // Every case expects exactly one box, and Answer does not empty the list, so the record
        // has to start afresh before the next round.
        dialogtest::EnterTestMode();
        EXPECT_EQ(last.visible, !c.start.isEmpty());
        if (last.visible) {
            // The accessible name can still be read after the note is hidden. It holds the plain
            // sentence, without the break marks of the visible text.
            const QString shown = w.AdapterNoteLabel()->accessibleName();
            EXPECT_TRUE(shown.startsWith(c.start)) << shown.toStdString();
            EXPECT_TRUE(shown.contains(c.middle)) << shown.toStdString();
            EXPECT_TRUE(shown.contains(
                QStringLiteral("setserial %1 low_latency").arg(QString::fromStdString(device))))
                << shown.toStdString();
            // The visible text may differ from the accessible name only by zero-width spaces,
            // which let long pieces wrap.
            EXPECT_EQ(QString(last.text).remove(QChar(0x200B)), shown);
        }
        EXPECT_FALSE(w.AdapterNoteLabel()->isVisible());
    }
}

}  // namespace
