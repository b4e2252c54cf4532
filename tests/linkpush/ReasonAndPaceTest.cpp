// Beside the fixed texts: the reason a transfer failed behind its box's details, the time left
// beside the percent, and a slow USB adapter named with its cost. Against the simulated unit on
// a pseudo-terminal, and through the relay that holds echoes as an FTDI chip does.
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tests/linkpush/DialogFixture.h"
#include "tests/linkpush/TransferSupport.h"
#include "tools/tarnsim/TarnSim.h"
#include "tools/usbrelay/UsbRelay.h"

namespace linkpush {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;

using testing::Pattern;
using testing::ProcessEventsUntil;
using testing::Unit;
using testing::WriteFile;

// A clock for the time left that moves 10 ms each time it is read: the transfer reads it once
// at its first data byte and once per echo, so byte n is "n × 10 ms" into the data, whatever the
// machine's speed.
class SteppingClock {
public:
    // The count goes up after use, so the first reading is exactly zero and the 501st is 5000 ms.
    // It is a plain long, so the clock must be read from one thread.
    std::chrono::steady_clock::time_point Now() {
        return std::chrono::steady_clock::time_point{} + 10ms * reads_++;
    }
    std::function<std::chrono::steady_clock::time_point()> Function() {
        // Captures this: the clock must outlive the last call, and copies of the function share
        // one count.
        return [this] { return Now(); };
    }

private:
    long reads_ = 0;
};

// Takes the dialog's place for TarnTransfer and keeps what it is told in the order of the calls,
// so a test can check texts, counts and order afterwards. The bare progress number is dropped.
class ReasonRecorder : public TransferView {
public:
    void SetProgress(int) override {}
    void SetPercentText(const QString& text) override { percentTexts << text; }
    void ShowMessage(const QString& text) override { messages << text; }
    // A failure goes into both lists. So messages grows at the end of a transfer whether it
    // succeeds or fails, and RunToMessage needs to watch that list only.
    void ShowFailure(const QString& text, const QString& reason) override {
        messages << text;
        reasons << reason;
    }
    // An empty value is recorded too: it is the call that clears the display.
    void SetTimeLeft(std::optional<platform::Micros> left) override { timeLeft.push_back(left); }
    void ShowSlowLine(const SlowLine& slow) override { slowLines.push_back(slow); }

    QStringList percentTexts;
    QStringList messages;
    QStringList reasons;
    std::vector<std::optional<platform::Micros>> timeLeft;
    std::vector<SlowLine> slowLines;
};

class PaceRig {
public:
    explicit PaceRig(TransferTimings timings = {}) : transfer(link, view, std::move(timings)) {}
    // The reader notifies the transfer, and members are destroyed in reverse order, the transfer
    // before the link. The reader is therefore stopped first, or it could call into a destroyed
    // object.
    ~PaceRig() { link.Stop(); }
    // Index 0 is the COM1 that StartUnit maps, so StartUnit has to run before this. The reader is
    // started only once the port is open.
    bool Open() {
        if (!link.OpenPort(0)) {
            return false;
        }
        link.StartReader(&transfer);
        return true;
    }
    // Ends at the first message of either kind, or returns false when the patience of
    // ProcessEventsUntil runs out; the caller then checks which message it was.
    bool RunToMessage() {
        return ProcessEventsUntil([this] { return !view.messages.isEmpty(); });
    }
    PortLink link;
    ReasonRecorder view;
    // Declared last because it is built from the link and the view, which must exist by then.
    TarnTransfer transfer;
};

class PaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::EnsureApplication();
        testing::UnmapAllComPorts();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override {
        // The relay goes before the unit it stands in front of. Tests may have stopped either one
        // already, so a second stop has to be harmless.
        if (relay) {
            relay->stop();
        }
        if (sim) {
            sim->stop();
        }
        testing::UnmapAllComPorts();
    }
    // The unit on COM1, through a USB adapter with this latency timer when one is given.
    void StartUnit(tarnsim::Options options = {},
                   std::optional<std::chrono::milliseconds> latency = std::nullopt) {
        // Replaces the unit of an earlier round, so a loop over cases can call this each time. A
        // failed ASSERT in here leaves only this helper, not the test.
        sim = std::make_unique<tarnsim::TarnSim>(options);
        ASSERT_TRUE(sim->start()) << sim->errorText();
        // No value and 0 ms are different cases: without a value the port leads straight to the
        // unit, while 0 ms still puts the relay in between, which the unplugging test needs.
        if (!latency) {
            testing::MapComPort(1, sim->slavePath());
            return;
        }
        std::string error;
        relay = usbrelay::StartInFront(sim->slavePath(), *latency, &error);
        ASSERT_TRUE(relay) << error;
        testing::MapComPort(1, relay->slavePath());
    }

    QTemporaryDir dir;
    std::unique_ptr<tarnsim::TarnSim> sim;
    std::unique_ptr<usbrelay::UsbRelay> relay;
};

TEST_F(PaceTest, EachFailureSaysWhatHappenedAndWhatToCheck) {
    TransferTimings quick;
    // Half a second keeps the silent cases short. The expected reasons quote it as "0.5 s", so the
    // two must change together.
    quick.ackTimeoutMs = 500;
    quick.echoTimeoutMs = 500;
    const struct {
        const char* what;
        tarnsim::Options options;
        // Matched as the start of the reason, with check looked for anywhere in it. The options
        // count bytes from 0 and the texts from 1: noEchoAt = 2 is told as byte 3, doubleEchoAt =
        // 1 as byte 2.
        QString reasonStart;
        QString check;
    } cases[] = {
        {"no answer to ENQ", Unit([](auto& o) { o.noAck = true; }),
         QStringLiteral("No answer to the start request (ENQ) within 0.5 s."),
         QStringLiteral("loader mode")},
        {"ENQ answered with NAK", Unit([](auto& o) { o.ackReply = 0x15; }),
         QStringLiteral("The unit answered the start request (ENQ) with 0x15, not ACK (0x06)."),
         QStringLiteral("loader mode")},
        {"wrong echo", Unit([](auto& o) { o.wrongEchoAt = 3; }),
         // Byte 3 (from 0) is 0x1A; the unit inverts its bits.
         QStringLiteral("Wrong echo at byte 4 of 7: 0x1A was sent, the unit echoed 0xE5."),
         QStringLiteral("cable")},
        {"no echo", Unit([](auto& o) { o.noEchoAt = 2; }),
         QStringLiteral("No echo of byte 3 of 7 within 0.5 s"), QStringLiteral("switched on")},
        {"two echoes at once", Unit([](auto& o) { o.doubleEchoAt = 1; }),
         QStringLiteral("2 bytes arrived at once where one was expected (at byte 2 of 7)."),
         QStringLiteral("COM port chosen")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartUnit(c.options);
        // A new rig for each case starts with empty lists, so the single message and single reason
        // below belong to this case alone.
        PaceRig rig(quick);
        ASSERT_TRUE(rig.Open());
        ASSERT_TRUE(rig.transfer.StartTransfer(WriteFile(dir, "dsp.out", Pattern(7))));
        ASSERT_TRUE(rig.RunToMessage());
        // The box text is the same for all the cases, down to its spaces; only the reason tells
        // them apart.
        EXPECT_EQ(rig.view.messages, QStringList{QStringLiteral(" Communication Error !!! ")});
        ASSERT_EQ(rig.view.reasons.size(), 1);
        EXPECT_TRUE(rig.view.reasons[0].startsWith(c.reasonStart))
            << rig.view.reasons[0].toStdString();
        EXPECT_TRUE(rig.view.reasons[0].contains(c.check)) << rig.view.reasons[0].toStdString();
        EXPECT_EQ(rig.transfer.LastReason(), rig.view.reasons[0]);
        // Stopped while the rig still holds the port, but after the failure has been checked, so
        // the closing line cannot add to the lists under test.
        sim->stop();
    }
}

TEST_F(PaceTest, AnAdapterPulledOutMidwayIsToldAsSuch) {
    TransferTimings quick;
    quick.echoTimeoutMs = 500;
    // Paced, so that the adapter goes while bytes are still on their way.
    StartUnit(Unit([](auto& o) { o.echoDelay = 20ms; }), 0ms);
    PaceRig rig(quick);
    ASSERT_TRUE(rig.Open());
    ASSERT_TRUE(rig.transfer.StartTransfer(WriteFile(dir, "dsp.out", Pattern(200))));
    // Three bytes in, the transfer is surely in its data. With 200 echoes at 20 ms each it takes
    // about 4 s, so the relay stops long before the end.
    ASSERT_TRUE(ProcessEventsUntil([&] { return rig.transfer.SendPos() >= 3; }));
    // The relay's end of the line closes, as a USB adapter's device goes when it is unplugged.
    relay->stop();
    ASSERT_TRUE(rig.RunToMessage());
    EXPECT_EQ(rig.view.messages, QStringList{QStringLiteral(" Communication Error !!! ")});
    ASSERT_EQ(rig.view.reasons.size(), 1);
    // The byte number depends on the moment the relay stops, so only the text on either side of it
    // is checked.
    EXPECT_TRUE(
        rig.view.reasons[0].startsWith(QStringLiteral("The port stopped working (at byte ")))
        << rig.view.reasons[0].toStdString();
    EXPECT_TRUE(rig.view.reasons[0].contains(QStringLiteral("of 200)")));
}

TEST_F(PaceTest, ASlowAdapterIsNamedOnceWithItsCostAndAFastOneNot) {
    const struct {
        const char* what;
        std::chrono::milliseconds latency;
        // 64 echoes held for 16 ms already take about 1 s (64 × 16 = 1024 ms). Without that delay
        // 300 bytes are affordable, and they give a wrong verdict more chances to appear.
        std::size_t bytes;
        bool slow;
    } cases[] = {
        {"FTDI default, 16 ms", 16ms, 64, true},
        {"no latency", 0ms, 300, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartUnit({}, c.latency);
        PaceRig rig;
        ASSERT_TRUE(rig.Open());
        const Bytes data = Pattern(c.bytes);
        ASSERT_TRUE(rig.transfer.StartTransfer(WriteFile(dir, "dsp.out", data)));
        ASSERT_TRUE(rig.RunToMessage());
        EXPECT_EQ(rig.view.messages, QStringList{QStringLiteral(" Completion !!! ")});
        EXPECT_EQ(sim->received(), data);
        // One report for the whole transfer, not one for each late echo. It is an ASSERT because
        // the code below takes element 0.
        ASSERT_EQ(rig.view.slowLines.size(), c.slow ? 1U : 0U);
        if (c.slow) {
            const SlowLine& slow = rig.view.slowLines[0];
            // 4 ms is far below the 16 ms set, which leaves room for the machine's timing. The
            // lower limit on wholeAtPace uses the same floor: 1000 + 64 × 4 = 1256 ms.
            EXPECT_GE(slow.medianExtra, 4ms);
            // The 1 s pause and 64 echoes at 16 ms or so, and at about 1.5 ms.
            EXPECT_GT(slow.wholeAtPace, slow.wholeAt1Ms);
            EXPECT_GE(slow.wholeAtPace, 1000ms + 64 * 4ms);
            EXPECT_LE(slow.wholeAt1Ms, 1000ms + 64 * (kEchoLineTime + 1ms));
        }
        relay->stop();
        relay.reset();
        sim->stop();
    }
}

TEST_F(PaceTest, TimeLeftFromTheFifthSecondAtMostOnceASecondAndGoneAtTheEnd) {
    // Declared before the rig, so it is destroyed after the transfer that holds its function.
    SteppingClock clock;
    TransferTimings timings;
    timings.timeLeftClock = clock.Function();
    StartUnit();
    PaceRig rig(timings);
    ASSERT_TRUE(rig.Open());
    const Bytes data = Pattern(1000);
    ASSERT_TRUE(rig.transfer.StartTransfer(WriteFile(dir, "dsp.out", data)));
    ASSERT_TRUE(rig.RunToMessage());
    EXPECT_EQ(rig.view.messages, QStringList{QStringLiteral(" Completion !!! ")});
    EXPECT_EQ(sim->received(), data);
    // Cleared at the start, then at 5 s (byte 500 of 1000 at 10 ms each: 5 s left), once a
    // second after, and cleared at the end.
    std::vector<std::optional<long long>> shown;
    // Turned into plain microsecond counts, which compare directly with the numbers below; an
    // empty value stays empty and keeps its place.
    for (const auto& left : rig.view.timeLeft) {
        shown.push_back(left ? std::optional<long long>(left->count()) : std::nullopt);
    }
    // At byte 500 there are 500 × 10 ms = 5 s to go, or 5000000 µs. Each later value comes 100
    // bytes on: byte 600 leaves 400 × 10 ms = 4 s, byte 900 leaves 1 s. At byte 1000 the display
    // is cleared, so no zero is shown.
    const std::vector<std::optional<long long>> expected = {
        std::nullopt, 5000000, 4000000, 3000000, 2000000, 1000000, std::nullopt};
    EXPECT_EQ(shown, expected);
    // The percent texts are the same as ever.
    EXPECT_EQ(rig.view.percentTexts.back(), QStringLiteral("100"));
}

// Through the dialog: what the owner sees.
class DialogPaceTest : public testing::DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override {
        DialogFixture::TearDown();
        if (relay) {
            relay->stop();
        }
        if (sim) {
            sim->stop();
        }
    }
    // Each test calls this before MakeDialog, so that COM1 leads to a device when the dialog opens
    // its port.
    void StartUnit(tarnsim::Options options = {},
                   std::optional<std::chrono::milliseconds> latency = std::nullopt) {
        sim = std::make_unique<tarnsim::TarnSim>(options);
        ASSERT_TRUE(sim->start()) << sim->errorText();
        std::string device = sim->slavePath();
        if (latency) {
            std::string error;
            relay = usbrelay::StartInFront(sim->slavePath(), *latency, &error);
            ASSERT_TRUE(relay) << error;
            // With a relay in between, the dialog gets the relay's end and does not reach the unit
            // directly.
            device = relay->slavePath();
        }
        testing::MapComPort(1, device);
    }
    void Update(const Bytes& data) {
        // The file is queued before the click, because it is the click that asks for one.
        boxes.Pick(WriteFile(dir, "dsp.out", data));
        QTest::mouseClick(dialog->UpdateButton(), Qt::LeftButton);
    }
    // Ends at the first box of any kind, so a failed transfer does not wait out the patience; the
    // caller checks the text.
    bool RunToBox() {
        return ProcessEventsUntil([] { return !dialogs::testhook::Messages().empty(); });
    }
    // A label the dialog shows beside its fixed controls: inside the dialog, its text whole,
    // over no other control.
    void ExpectFitsBeside(QLabel* label) {
        ASSERT_TRUE(label->isVisible());
        // A widget's geometry is in its parent's coordinates, so this comparison is right for a
        // direct child of the dialog.
        EXPECT_TRUE(dialog->rect().contains(label->geometry()));
        // A wrapped text is cut off when it needs more height than the label has at its width, an
        // unwrapped one when it needs more width. The contents rectangle is used since margins and
        // frame hold no text.
        if (label->wordWrap()) {
            EXPECT_LE(label->heightForWidth(label->contentsRect().width()),
                      label->contentsRect().height())
                << label->text().toStdString();
        } else {
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()),
                      label->contentsRect().width());
        }
        // Direct children share the label's coordinates, so their rectangles can be compared. Left
        // out are the label itself, separate windows and hidden widgets, which cover nothing.
        for (QWidget* other : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other != label && !other->isWindow() && other->isVisible()) {
                EXPECT_FALSE(other->geometry().intersects(label->geometry()))
                    << testing::AccessibleName(other).toStdString();
            }
        }
    }

    QTemporaryDir dir;
    std::unique_ptr<tarnsim::TarnSim> sim;
    std::unique_ptr<usbrelay::UsbRelay> relay;
};

TEST_F(DialogPaceTest, TheFailureBoxKeepsItsTextAndCarriesTheReason) {
    StartUnit(Unit([](auto& o) { o.wrongEchoAt = 3; }));
    MakeDialog();
    // Allowed for before the transfer starts, since a box without a queued answer counts as a
    // failure.
    ExpectBoxes(1);
    Update(Pattern(7));
    ASSERT_TRUE(RunToBox());
    ASSERT_EQ(dialogs::testhook::Messages().size(), 1U);
    const auto& box = dialogs::testhook::Messages()[0];
    EXPECT_EQ(box.text, QStringLiteral(" Communication Error !!! "));
    EXPECT_EQ(box.caption, MessageCaption());
    EXPECT_EQ(box.buttons, unsigned{dialogs::kOk});
    EXPECT_EQ(box.icon, dialogs::Icon::None);
    EXPECT_TRUE(box.detail.startsWith(
        QStringLiteral("Wrong echo at byte 4 of 7: 0x1A was sent, the unit echoed 0xE5.")))
        << box.detail.toStdString();
    // The percent stays where the transfer broke off: three of seven bytes were echoed correctly,
    // and 300 / 7 = 42.86 is cut down to 42.
    EXPECT_EQ(dialog->PercentText()->text(), QStringLiteral("42"));
}

TEST_F(DialogPaceTest, ASlowAdapterIsToldInTheDialogAtSixteenMsAndNotAtZero) {
    const struct {
        const char* what;
        std::chrono::milliseconds latency;
        std::size_t bytes;
        bool slow;
    } cases[] = {
        {"16 ms", 16ms, 64, true},
        {"0 ms", 0ms, 300, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartUnit({}, c.latency);
        MakeDialog();
        ASSERT_TRUE(dialog->PortOpen());
        ExpectBoxes(1);
        Update(Pattern(c.bytes));
        ASSERT_TRUE(RunToBox());
        EXPECT_EQ(testing::ShownTexts(), QStringList{QStringLiteral(" Completion !!! ")});
        // The fixed texts stay as they are.
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Linkpush"));
        EXPECT_EQ(dialog->PercentText()->text(), QStringLiteral("100"));
        EXPECT_EQ(dialog->TitleText()->text(),
                  QStringLiteral("Tarn    V3.01                  Orvane Signal"));
        QLabel* note = dialog->SlowLineLabel();
        // Checked in both rounds, so the note must also stay hidden when the adapter is fast.
        EXPECT_EQ(note->isVisible(), c.slow);
        if (c.slow) {
            EXPECT_TRUE(note->text().startsWith(QStringLiteral("Slow USB adapter: echoes come ")))
                << note->text().toStdString();
            EXPECT_TRUE(note->text().contains(QStringLiteral(" at 1 ms.")));
            // How to set it, for the port this COM name leads to.
            EXPECT_TRUE(note->text().contains(QStringLiteral("setserial %1 low_latency")
                                                  .arg(QString::fromStdString(relay->slavePath()))))
                << note->text().toStdString();
            // The accessible name has to follow the text, so that a screen reader tells the same
            // note.
            EXPECT_EQ(testing::AccessibleName(note), note->text());
            ExpectFitsBeside(note);
        }
        // The dialog goes first, while the relay and the unit still run, so it is not left with a
        // line whose other end has closed.
        dialog.reset();
        // Starts the box record afresh: RunToBox waits for a list that is not empty, so the box of
        // this round would end the next round's wait at once. Boxes nobody queued an answer for
        // still fail the test.
        dialogs::testhook::Enter([](const QString& what) {
            ADD_FAILURE() << "No answer queued for " << what.toStdString();
        });
        relay->stop();
        relay.reset();
        sim->stop();
    }
}

TEST_F(DialogPaceTest, TimeLeftStandsBesideThePercentFromTheFifthSecond) {
    StartUnit();
    SteppingClock clock;
    TransferTimings timings;
    timings.timeLeftClock = clock.Function();
    MakeDialog(timings);
    ExpectBoxes(1);
    EXPECT_FALSE(dialog->TimeLeftLabel()->isVisible());
    // 2000 bytes are 20 s on the stepping clock. The label appears after a quarter of them, which
    // leaves 1500 bytes during which it can be examined before the end clears it.
    Update(Pattern(2000));
    // Byte 500 at 10 ms each: 5 s into 20 s.
    ASSERT_TRUE(ProcessEventsUntil([&] { return dialog->TimeLeftLabel()->isVisible(); }));
    // At least 500 and not exactly: further echoes may be handled between the label's appearance
    // and the next look at the condition.
    EXPECT_GE(dialog->Transfer().SendPos(), 500);
    EXPECT_TRUE(dialog->TimeLeftLabel()->text().endsWith(QStringLiteral(" left")));
    ExpectFitsBeside(dialog->TimeLeftLabel());
    EXPECT_EQ(testing::AccessibleName(dialog->TimeLeftLabel()), dialog->TimeLeftLabel()->text());
    ASSERT_TRUE(RunToBox());
    EXPECT_EQ(testing::ShownTexts(), QStringList{QStringLiteral(" Completion !!! ")});
    // Hidden again by the time the box is up, so no old estimate stands beside the 100.
    EXPECT_FALSE(dialog->TimeLeftLabel()->isVisible());
    EXPECT_EQ(dialog->PercentText()->text(), QStringLiteral("100"));
}

}  // namespace
}  // namespace linkpush
