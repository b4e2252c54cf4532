// Transfers against the simulated DSP unit on a pseudo-terminal: the transfer on its own (no
// window), then through the dialog. Every completed transfer ends with the unit's copy compared
// with the file byte for byte.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "tests/linkpush/DialogFixture.h"
#include "tests/linkpush/TransferSupport.h"
#include "tests/ui/TextFit.h"
#include "tools/tarnsim/TarnSim.h"

namespace linkpush {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Bytes;
using testing::ProcessEventsFor;
using testing::ProcessEventsUntil;

using testing::Pattern;
using testing::Unit;
using testing::WriteFile;

// Drives the file transfer end to end and compares what the unit received with the file. The lower
// tests use Rig, which joins a port, its reader thread and the transfer to this view, whose lists
// record each call in order; the upper tests click through the real dialog. The unit is either
// TarnSim or the test itself writing to a TestLine. COM1 must be mapped to the unit before the
// port is opened, and the tests then run the event loop until a message ends the transfer.
class RecordingView : public TransferView {
public:
    void SetProgress(int percent) override { progress.push_back(percent); }
    void SetPercentText(const QString& text) override { percentTexts << text; }
    void ShowMessage(const QString& text) override {
        messages << text;
        // A real box runs the event loop while it is open; boxOpenUntil plays that part.
        maxBoxesOpen = std::max(maxBoxesOpen, ++boxesOpen);
        // With no condition set, the message returns at once. Otherwise events are processed
        // inside this call, and for 200 ms after the condition holds, so a second error raised
        // meanwhile would nest here and push maxBoxesOpen to 2.
        if (boxOpenUntil) {
            ProcessEventsUntil(boxOpenUntil);
            ProcessEventsFor(200ms);
        }
        --boxesOpen;
    }
    std::vector<int> progress;
    QStringList percentTexts;
    QStringList messages;
    std::function<bool()> boxOpenUntil;
    // Atomic because a test's unit thread polls it while the main thread counts boxes;
    // maxBoxesOpen is touched by the main thread alone.
    std::atomic<int> boxesOpen{0};
    int maxBoxesOpen = 0;
};

// The transfer without a window: port, reader thread, transfer, and a view that records.
class Rig {
public:
    explicit Rig(TransferTimings timings = {}) : transfer(link, view, timings) {}
    // Runs before the members are destroyed, so the link is stopped while the transfer handed to
    // its reader still exists.
    ~Rig() { link.Stop(); }
    // Index 0 is COM1, the port StartUnit and the hand-played line map. On failure the reader is
    // not started, yet the transfer can still be used, as UpdateWithoutAPortTimesOut does.
    bool Open() {
        if (!link.OpenPort(0)) {
            return false;
        }
        link.StartReader(&transfer);
        return true;
    }
    // Returns on the first message of either kind, completion or error, so callers check the text
    // afterwards.
    bool RunToMessage() {
        return ProcessEventsUntil([this] { return !view.messages.isEmpty(); });
    }
    // The order of these members matters: transfer is constructed from link and view, so it has to
    // be declared after both.
    PortLink link;
    RecordingView view;
    TarnTransfer transfer;
};

class TransferTest : public ::testing::Test {
protected:
    // Ports start out leading nowhere, so a test that starts no unit cannot reach a real serial
    // port of the machine.
    void SetUp() override {
        testing::EnsureApplication();
        testing::UnmapAllComPorts();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override {
        if (sim) {
            sim->stop();
        }
        testing::UnmapAllComPorts();
    }
    // Call this before Rig::Open, because it is what points COM1 at the unit. A loop may call it
    // again for each case; the new unit replaces the old one along with its log and counters.
    void StartUnit(tarnsim::Options options = {}) {
        sim = std::make_unique<tarnsim::TarnSim>(options);
        ASSERT_TRUE(sim->start()) << sim->errorText();
        testing::MapComPort(1, sim->slavePath());
    }
    // The gap between the ACK and the first data byte, as the unit heard it.
    std::optional<Clock::duration> PauseAfterAck() const {
        // Holds the time of the latest "ready" entry. The first later note that begins with "byte
        // 0" closes the interval; if either is absent the result is empty, and the caller's
        // assertion fails.
        std::optional<Clock::time_point> enq;
        for (const tarnsim::Exchange& e : sim->log()) {
            if (e.note == "ready") {
                enq = e.when;
            } else if (enq && e.note.rfind("byte 0", 0) == 0) {
                return e.when - *enq;
            }
        }
        return std::nullopt;
    }

    QTemporaryDir dir;
    std::unique_ptr<tarnsim::TarnSim> sim;
};

// The percent is confirmed * 100 / size, rounded down and padded to two digits: 3 of 7 is 42.8 and
// shows "42", 1 of 20 shows "05", 19 of 20 shows "95".
TEST_F(TransferTest, FilesAreSentWholeWithTheirPercents) {
    const struct {
        std::size_t size;
        std::size_t confirmed;  // after this many echoes ...
        const char* percent;    // ... the text shows this
    } cases[] = {{1, 1, "100"}, {7, 3, "42"}, {20, 1, "05"}, {20, 19, "95"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        StartUnit();
        Rig rig;
        ASSERT_TRUE(rig.Open());
        const Bytes data = Pattern(c.size);
        ASSERT_TRUE(rig.transfer.StartTransfer(WriteFile(dir, "dsp.out", data)));
        ASSERT_TRUE(rig.RunToMessage());

        EXPECT_EQ(rig.view.messages, QStringList{QStringLiteral(" Completion !!! ")});
        EXPECT_EQ(sim->received(), data);
        EXPECT_EQ(sim->counters().enqs, 1U);
        EXPECT_EQ(sim->counters().bytesEarly, 0U) << "every byte waited for the last echo";
        // One text is written per confirmed byte, so the text after the n-th echo is at index n -
        // 1.
        ASSERT_EQ(rig.view.percentTexts.size(), static_cast<qsizetype>(c.size));
        EXPECT_EQ(rig.view.percentTexts[static_cast<qsizetype>(c.confirmed - 1)],
                  QString::fromLatin1(c.percent));
        EXPECT_EQ(rig.view.percentTexts.back(), QStringLiteral("100"));
        EXPECT_EQ(rig.view.progress.back(), 100);
        EXPECT_EQ(rig.transfer.State(), STATE_IDLE);
        EXPECT_FALSE(rig.transfer.TimerActive(REPLY_TIMER));
        // The unit gets its second before the data.
        const auto pause = PauseAfterAck();
        ASSERT_TRUE(pause.has_value());
        EXPECT_GE(*pause, 1000ms);
        sim->stop();
    }
}

TEST_F(TransferTest, TheLargestFileIsSentWhole) {
    StartUnit();
    Rig rig;
    ASSERT_TRUE(rig.Open());
    // Exactly the limit, which is still accepted; RefusedFilesSendNothing covers one byte more.
    const Bytes data = Pattern(kMaxFileBytes);
    ASSERT_TRUE(rig.transfer.StartTransfer(WriteFile(dir, "full.out", data)));
    // Each byte waits for the echo of the one before, so the full size needs far longer than the
    // usual patience.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !rig.view.messages.isEmpty(); }, 300s));
    EXPECT_EQ(rig.view.messages, QStringList{QStringLiteral(" Completion !!! ")});
    EXPECT_EQ(rig.transfer.FileSize(), kMaxFileBytes);
    EXPECT_TRUE(sim->received() == data);
    EXPECT_EQ(sim->counters().bytesEarly, 0U);
    EXPECT_EQ(rig.view.progress.back(), 100);
}

TEST_F(TransferTest, RepliesLateButWithinTheTimeOutsStillComplete) {
    // Half a second and four tenths short of the 5000 ms and 3000 ms time-outs.
    StartUnit(Unit([](auto& o) {
        o.ackDelay = 4500ms;
        o.echoDelay = 2600ms;
    }));
    Rig rig;
    ASSERT_TRUE(rig.Open());
    // Two bytes are needed to show that the echo time-out starts afresh for each one: together
    // their echoes take 5200 ms, well over a single 3000 ms.
    const Bytes data = Pattern(2);
    const auto started = Clock::now();
    ASSERT_TRUE(rig.transfer.StartTransfer(WriteFile(dir, "dsp.out", data)));
    ASSERT_TRUE(rig.RunToMessage());
    EXPECT_EQ(rig.view.messages, QStringList{QStringLiteral(" Completion !!! ")});
    // The least possible time: 4500 ms to the ACK, the 1000 ms start pause and two echoes of 2600
    // ms, 10700 ms in all.
    EXPECT_GE(Clock::now() - started, 4500ms + 1000ms + 2 * 2600ms);
    EXPECT_EQ(sim->received(), data);
    EXPECT_EQ(sim->counters().bytesEarly, 0U);
}

TEST_F(TransferTest, RefusedFilesSendNothing) {
    const QString tooLarge =
        QStringLiteral(" File Size Error !!! (more than 200000 bytes, nothing was sent) ");
    const QString empty = QStringLiteral(" File Size Error !!! (the file is empty) ");
    // A folder whose name passes the extension check, so that the refusal has to come from opening
    // it.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.out")));
    const struct {
        const char* name;
        // None and 0 differ: none leaves the path as it is, missing or a folder, while 0 writes an
        // empty file.
        std::optional<std::size_t> size;  // none: not created
        QString message;
    } cases[] = {
        {"upper.OUT", 10, QStringLiteral(" File Error !!! ")},
        {"mixed.Out", 10, QStringLiteral(" File Error !!! ")},
        {"noextension", 10, QStringLiteral(" File Error !!! ")},
        {"dsp.out.bak", 10, QStringLiteral(" File Error !!! ")},
        {"missing.out", std::nullopt, QStringLiteral(" File Open Error !!! ")},
        {"folder.out", std::nullopt, QStringLiteral(" File Open Error !!! ")},
        {"empty.out", 0, empty},
        {"large.out", kMaxFileBytes + 1, tooLarge},
    };
    StartUnit();
    Rig rig;
    ASSERT_TRUE(rig.Open());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.view.messages.clear();
        const QString name = QString::fromLatin1(c.name);
        const QString path = c.size ? WriteFile(dir, name, Pattern(*c.size)) : dir.filePath(name);
        // A refusal is immediate: the message is already recorded when StartTransfer returns
        // false, with no events processed in between.
        EXPECT_FALSE(rig.transfer.StartTransfer(path));
        EXPECT_EQ(rig.view.messages, QStringList{c.message});
        EXPECT_EQ(rig.transfer.State(), STATE_IDLE);
        EXPECT_FALSE(rig.transfer.TimerActive(REPLY_TIMER));
    }
    // One unit serves all the cases, so a count of zero after this wait means that none of them
    // sent even an ENQ.
    ProcessEventsFor(100ms);
    EXPECT_EQ(sim->counters().bytesReceived, 0U);
}

TEST_F(TransferTest, EnqAnsweredWithAnotherByteFailsAtOnce) {
    tarnsim::Options options;
    options.ackReply = 0x15;
    StartUnit(options);
    Rig rig;
    ASSERT_TRUE(rig.Open());
    const auto started = Clock::now();
    ASSERT_TRUE(rig.transfer.StartTransfer(WriteFile(dir, "dsp.out", Pattern(5))));
    ASSERT_TRUE(rig.RunToMessage());
    EXPECT_EQ(rig.view.messages, QStringList{QStringLiteral(" Communication Error !!! ")});
    // Not the reply time-out: the wrong byte itself ended it.
    EXPECT_LT(Clock::now() - started, 5000ms);
    EXPECT_FALSE(rig.transfer.TimerActive(REPLY_TIMER));
    // The display is first written when a data byte is confirmed, so a failure at the ENQ leaves
    // it untouched.
    EXPECT_TRUE(rig.view.progress.empty());
}

TEST_F(TransferTest, SilenceEndsTheTransferAfterItsTimeOut) {
    const struct {
        const char* what;
        tarnsim::Options options;
        std::chrono::milliseconds timeOut;
        // With no echo of byte 2, bytes 0 and 1 are confirmed and byte 2 is sent but never
        // answered: three bytes received.
        std::size_t dataBytesSent;
    } cases[] = {
        {"no ACK", Unit([](auto& o) { o.noAck = true; }), 5000ms, 0},
        {"no echo of byte 2", Unit([](auto& o) { o.noEchoAt = 2; }), 3000ms, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartUnit(c.options);
        Rig rig;
        ASSERT_TRUE(rig.Open());
        ASSERT_TRUE(rig.transfer.StartTransfer(WriteFile(dir, "dsp.out", Pattern(7))));
        ASSERT_TRUE(rig.RunToMessage());
        const auto ended = Clock::now();
        EXPECT_EQ(rig.view.messages, QStringList{QStringLiteral(" Communication Error !!! ")});
        const std::vector<tarnsim::Exchange> log = sim->log();
        ASSERT_FALSE(log.empty());
        // The unit heard the last byte a little after the PC armed its timer; the error
        // follows the time-out, not much later.
        EXPECT_GE(ended - log.back().when, c.timeOut - 100ms);
        // For the missing echo the window is 2900 to 4500 ms, which ends short of 5000 ms, so
        // running into the ACK time-out instead would fail here.
        EXPECT_LT(ended - log.back().when, c.timeOut + 1500ms);
        EXPECT_EQ(sim->received().size(), c.dataBytesSent);
        EXPECT_EQ(rig.transfer.State(), STATE_IDLE);
        sim->stop();
    }
}

TEST_F(TransferTest, BadRepliesDuringTheDataEndItAtOnce) {
    const struct {
        const char* what;
        tarnsim::Options options;
        // Bytes confirmed before the bad reply. The double echo of byte 1 counts as one bad reply,
        // not as a confirmation with a stray byte after it, so only byte 0 is confirmed there.
        std::size_t confirmed;
    } cases[] = {
        {"wrong echo of the first byte", Unit([](auto& o) { o.wrongEchoAt = 0; }), 0},
        {"wrong echo of byte 3", Unit([](auto& o) { o.wrongEchoAt = 3; }), 3},
        {"byte 1 echoed twice", Unit([](auto& o) { o.doubleEchoAt = 1; }), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartUnit(c.options);
        Rig rig;
        ASSERT_TRUE(rig.Open());
        const auto started = Clock::now();
        ASSERT_TRUE(rig.transfer.StartTransfer(WriteFile(dir, "dsp.out", Pattern(7))));
        ASSERT_TRUE(rig.RunToMessage());
        // The start pause plus the echo time-out: a transfer that ignored the bad reply and ended
        // by silence could not finish sooner than this.
        EXPECT_LT(Clock::now() - started, 1000ms + 3000ms);
        EXPECT_EQ(rig.view.messages, QStringList{QStringLiteral(" Communication Error !!! ")});
        // Nothing more went out after the bad reply.
        ProcessEventsFor(100ms);
        // The confirmed bytes and the one whose reply was bad: a wrong echo of byte 3 leaves four
        // bytes at the unit.
        EXPECT_EQ(sim->received().size(), c.confirmed + 1);
        // The display shows what was confirmed before; untouched when nothing was.
        EXPECT_EQ(rig.view.percentTexts.size(), static_cast<qsizetype>(c.confirmed));
        if (c.confirmed == 3) {
            EXPECT_EQ(rig.view.percentTexts.back(), QStringLiteral("42"));
        }
        sim->stop();
    }
}

// The unit played by the test itself, for replies the simulator does not make.
class HandPlayedUnitTest : public TransferTest {
protected:
    // The base set-up unmaps every port, so the line has to be attached after it or COM1 would
    // lead nowhere again.
    void SetUp() override {
        TransferTest::SetUp();
        ASSERT_TRUE(line.Open()) << line.ErrorText();
        line.Attach();
    }
    // Drain takes bytes off the line, so they are gathered across calls. Whatever has arrived is
    // returned, even beyond count, so comparing the result with a lone ENQ also catches extra
    // bytes.
    Bytes AwaitFromPc(Rig& rig, std::size_t count) {
        Bytes got;
        EXPECT_TRUE(ProcessEventsUntil([&] {
            const Bytes more = line.Drain();
            got.insert(got.end(), more.begin(), more.end());
            return got.size() >= count;
        }));
        (void)rig;
        return got;
    }
    testing::TestLine line{1};
};

TEST_F(HandPlayedUnitTest, AnythingDuringTheStartPauseEndsItAndSendsNoData) {
    const Bytes data = Pattern(4);
    const struct {
        const char* what;
        Bytes fromUnit;
    } cases[] = {
        {"two bytes at once", {0x01, 0x02}},
        // Looks like the echo of the first byte, which has not been sent yet.
        {"the first byte of the file", {data[0]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        ASSERT_TRUE(rig.Open());
        ASSERT_TRUE(rig.transfer.StartTransfer(WriteFile(dir, "dsp.out", data)));
        EXPECT_EQ(AwaitFromPc(rig, 1), Bytes{kEnq});
        line.Send({kAck});
        // The send state begins with the ACK, before the pause has run out. Waiting for it keeps
        // the next bytes from being read together with the ACK, which would test a bad answer to
        // the ENQ instead.
        ASSERT_TRUE(ProcessEventsUntil([&] { return rig.transfer.State() == STATE_SEND; }));
        line.Send(c.fromUnit);
        ASSERT_TRUE(rig.RunToMessage());
        EXPECT_EQ(rig.transfer.State(), STATE_IDLE);
        EXPECT_FALSE(rig.transfer.TimerActive(START_TIMER));
        EXPECT_FALSE(rig.transfer.TimerActive(REPLY_TIMER));
        EXPECT_TRUE(rig.view.percentTexts.isEmpty());
        // Past the pause: no data byte, no second message.
        ProcessEventsFor(1300ms);
        EXPECT_TRUE(line.Drain().empty());
        EXPECT_EQ(rig.view.messages, QStringList{QStringLiteral(" Communication Error !!! ")});
    }
}

TEST_F(HandPlayedUnitTest, ALineBabblingWhileTheErrorIsOpenStacksNoMoreBoxes) {
    Rig rig;
    std::atomic<bool> unitDone{false};
    // The first box stays open until the unit thread has sent its last pair, so the later pairs
    // arrive with the box still up.
    rig.view.boxOpenUntil = [&] { return unitDone.load(); };
    ASSERT_TRUE(rig.Open());
    ASSERT_TRUE(rig.transfer.StartTransfer(WriteFile(dir, "dsp.out", Pattern(4))));
    EXPECT_EQ(AwaitFromPc(rig, 1), Bytes{kEnq});
    // Pairs of bytes: the first ends the transfer, the rest arrive while its box is open.
    std::thread unit([&] {
        const Bytes pair = {0x01, 0x02};
        line.Send(pair);
        // This thread has no event loop; it just polls, while the main thread processes the events
        // that open the box.
        testing::WaitUntil([&] { return rig.view.boxesOpen.load() > 0; });
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(20ms);
            line.Send(pair);
        }
        unitDone = true;
    });
    // The result is kept and asserted after the join: a fatal assertion here would leave the test
    // with the thread still joinable, which terminates the program.
    const bool shown = rig.RunToMessage();
    // If no message came in time, a box that opens late must not wait for the unit.
    unitDone = true;
    unit.join();
    ASSERT_TRUE(shown);
    ProcessEventsFor(200ms);
    EXPECT_EQ(rig.view.maxBoxesOpen, 1);
    EXPECT_EQ(rig.view.messages, QStringList{QStringLiteral(" Communication Error !!! ")});
    EXPECT_EQ(rig.transfer.State(), STATE_IDLE);
}

TEST_F(HandPlayedUnitTest, ABabblingLineIsCutOffAndItsRestDropped) {
    Rig rig;
    ASSERT_TRUE(rig.Open());
    ASSERT_TRUE(rig.transfer.StartTransfer(WriteFile(dir, "dsp.out", Pattern(4))));
    EXPECT_EQ(AwaitFromPc(rig, 1), Bytes{kEnq});
    // Each byte alone would be a valid answer to the ENQ; it is their number that makes this an
    // error.
    line.Send(Bytes(250, kAck));
    ASSERT_TRUE(rig.RunToMessage());
    EXPECT_EQ(rig.view.messages, QStringList{QStringLiteral(" Communication Error !!! ")});
    // The 150 bytes beyond the buffer are not left to raise further errors.
    ProcessEventsFor(200ms);
    EXPECT_EQ(rig.view.messages.size(), 1);
    EXPECT_EQ(rig.link.BytesWaiting(), 0);
}

TEST_F(HandPlayedUnitTest, UpdateWithoutAPortTimesOut) {
    // Undoes the mapping that SetUp made for the line, so that opening COM1 fails.
    testing::UnmapAllComPorts();
    Rig rig;
    ASSERT_FALSE(rig.Open());
    const auto started = Clock::now();
    // The start succeeds without a port: the file is valid, and the missing ACK is what ends the
    // transfer, after the full 5000 ms.
    ASSERT_TRUE(rig.transfer.StartTransfer(WriteFile(dir, "dsp.out", Pattern(3))));
    ASSERT_TRUE(rig.RunToMessage());
    EXPECT_GE(Clock::now() - started, 5000ms);
    EXPECT_EQ(rig.view.messages, QStringList{QStringLiteral(" Communication Error !!! ")});
}

// Through the dialog: the buttons, the display, the port list and End.
class DialogTransferTest : public testing::DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
    }
    // The fixture's own teardown comes first, while the unit is still running at the far end.
    void TearDown() override {
        DialogFixture::TearDown();
        if (sim) {
            sim->stop();
        }
    }
    // Call this before MakeDialog: the dialog opens its port while it is being made and reports an
    // unusable one straight away.
    void StartUnit(tarnsim::Options options = {}) {
        sim = std::make_unique<tarnsim::TarnSim>(options);
        ASSERT_TRUE(sim->start()) << sim->errorText();
        testing::MapComPort(1, sim->slavePath());
    }
    // The path is queued before the click because the file dialog is asked for during the click
    // itself.
    void ClickUpdateWith(const QString& path) {
        boxes.Pick(path);
        QTest::mouseClick(dialog->UpdateButton(), Qt::LeftButton);
    }

    QTemporaryDir dir;
    std::unique_ptr<tarnsim::TarnSim> sim;
};

TEST_F(DialogTransferTest, UpdateSendsTheFileAndShowsItsProgress) {
    // Paced, so that the transfer is still running when Update is clicked again.
    StartUnit(Unit([](auto& o) { o.pace = true; }));
    MakeDialog();
    ExpectBoxes(2);
    const Bytes first = Pattern(300);
    ClickUpdateWith(WriteFile(dir, "first.out", first));
    EXPECT_EQ(dialogs::testhook::Pickers().size(), 1u);
    // Update again while it runs: ignored, no file dialog, no second ENQ.
    ASSERT_TRUE(ProcessEventsUntil([&] { return dialog->Transfer().SendPos() >= 2; }));
    ASSERT_EQ(dialog->Transfer().State(), STATE_SEND);
    QTest::mouseClick(dialog->UpdateButton(), Qt::LeftButton);
    EXPECT_EQ(dialogs::testhook::Pickers().size(), 1u);
    ASSERT_TRUE(ProcessEventsUntil([] { return !dialogs::testhook::Messages().empty(); }));
    EXPECT_EQ(testing::ShownTexts(), QStringList{QStringLiteral(" Completion !!! ")});
    EXPECT_EQ(sim->received(), first);
    EXPECT_EQ(sim->counters().enqs, 1U);
    EXPECT_EQ(sim->counters().bytesEarly, 0U);
    EXPECT_EQ(dialog->PercentText()->text(), QStringLiteral("100"));
    EXPECT_EQ(dialog->Progress()->value(), 100);

    // The next transfer starts from the display the last one left. The unit, which cannot
    // tell the end of a file, is switched off and on first.
    sim->powerCycle();
    const Bytes second = Pattern(20);
    ClickUpdateWith(WriteFile(dir, "second.out", second));
    // Starting a transfer does not reset the display; the old 100 stays until the first echo of
    // the new file.
    EXPECT_EQ(dialog->PercentText()->text(), QStringLiteral("100"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return dialog->Transfer().SendPos() >= 1; }));
    // The recorded messages run on across both transfers, so the second completion is the one that
    // makes two.
    ASSERT_TRUE(ProcessEventsUntil([] { return dialogs::testhook::Messages().size() == 2; }));
    EXPECT_EQ(sim->received(), second);
    EXPECT_EQ(testing::AccessibleName(dialog->PercentText()), QStringLiteral("100"));
}

// Every text of the dialog and its about box within its control, as Windows lays it out with
// "ＭＳ Ｐゴシック" or its metric-compatible stand-in: at rest and at 100 %.
TEST_F(DialogTransferTest, EveryTextFitsItsControlAtRestAndAtTheEnd) {
    StartUnit();
    MakeDialog();
    // The title, "COM Select", the percent, "%", End and Update.
    textfit::ExpectAllFit(dialog.get(), 6, "at rest");
    ExpectBoxes(1);
    ClickUpdateWith(WriteFile(dir, "dsp.out", Pattern(300)));
    ASSERT_TRUE(ProcessEventsUntil([] { return !dialogs::testhook::Messages().empty(); }));
    // Fatal, since measuring any other text would not test the widest percent, three digits.
    ASSERT_EQ(dialog->PercentText()->text(), QStringLiteral("100"));
    textfit::ExpectAllFit(dialog.get(), 6, "at 100 %");

    // A local with the dialog as its parent: it is destroyed at the end of the test body, before
    // the fixture takes the dialog down.
    CAboutDlg about(dialog.get());
    about.show();
    // The version text and OK.
    textfit::ExpectAllFit(&about, 2, "about box");
}

TEST_F(DialogTransferTest, AChangeOfPortDuringATransferEndsItByTheTimeOut) {
    StartUnit();
    // Gives the second port a working but silent far end, so the switch succeeds and no echo comes
    // from there.
    lineB.Attach();
    MakeDialog();
    ExpectBoxes(1);
    ClickUpdateWith(WriteFile(dir, "dsp.out", Pattern(200)));
    ASSERT_TRUE(ProcessEventsUntil([&] { return dialog->Transfer().SendPos() >= 3; }));
    dialog->PortList()->setCurrentIndex(1);
    // Setting the index from code does not emit activated, which Qt keeps for a choice by the
    // user, so the test emits it.
    emit dialog->PortList()->activated(1);
    EXPECT_EQ(dialog->PortIndex(), 1);
    // The echo that was awaited cannot arrive on the new port, so the reply timer already running
    // ends the transfer.
    ASSERT_TRUE(ProcessEventsUntil([] { return !dialogs::testhook::Messages().empty(); }));
    EXPECT_EQ(testing::ShownTexts(), QStringList{QStringLiteral(" Communication Error !!! ")});
    EXPECT_TRUE(testing::DeviceIsFree(sim->slavePath()));
    EXPECT_TRUE(dialog->PortOpen());
}

TEST_F(DialogTransferTest, EndDuringATransferStopsCleanly) {
    StartUnit(Unit([](auto& o) { o.pace = true; }));
    MakeDialog();
    ClickUpdateWith(WriteFile(dir, "dsp.out", Pattern(5000)));
    ASSERT_TRUE(ProcessEventsUntil([&] { return dialog->Transfer().SendPos() >= 10; }));
    QTest::mouseClick(dialog->EndButton(), Qt::LeftButton);
    // At most the byte whose echo was awaited is on its way.
    const auto sent = static_cast<std::size_t>(dialog->Transfer().SendPos()) + 1;
    EXPECT_EQ(dialog->Transfer().State(), STATE_IDLE);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->PortOpen());
    EXPECT_TRUE(testing::DeviceIsFree(sim->slavePath()));
    // No time-out or other message afterwards, and nothing more goes out.
    ProcessEventsFor(3500ms);
    EXPECT_TRUE(dialogs::testhook::Messages().empty());
    EXPECT_LE(sim->received().size(), sent);
    // Shows that End really cut the file short, so the checks above did not pass on a finished
    // transfer.
    EXPECT_LT(sent, 5000U);
}

TEST_F(DialogTransferTest, AUnitBabblingWhileIdleRaisesOneBoxAndLeavesTheDialogUsable) {
    StartUnit(Unit([](auto& o) { o.babbleEvery = 30ms; }));
    lineB.Attach();
    // Announced before the dialog is made, because the unit babbles from the start and the first
    // box may come as soon as the port is open.
    ExpectBoxes(2);
    MakeDialog();
    ASSERT_TRUE(ProcessEventsUntil([] { return !dialogs::testhook::Messages().empty(); }));
    // At one babble every 30 ms, about fifty more arrive in this time, and none of them may raise
    // another box.
    ProcessEventsFor(1500ms);
    EXPECT_EQ(testing::ShownTexts(), QStringList{QStringLiteral(" Communication Error !!! ")});
    EXPECT_TRUE(dialog->Transfer().IdleErrorsMuted());

    // The port list still works; on a quiet port the next error is told again after a second.
    dialog->PortList()->setCurrentIndex(1);
    emit dialog->PortList()->activated(1);
    ASSERT_EQ(dialog->PortIndex(), 1);
    // The mute ends after a quiet second, which the babbling unit never allowed; the port now open
    // is silent until the test sends.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !dialog->Transfer().IdleErrorsMuted(); }));
    lineB.Send({0x01, 0x02});
    ASSERT_TRUE(ProcessEventsUntil([] { return dialogs::testhook::Messages().size() == 2; }));

    // And End ends it.
    QTest::mouseClick(dialog->EndButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->PortOpen());
}

TEST_F(HandPlayedUnitTest, AfterAnIdleErrorUpdateListensAgain) {
    Rig rig;
    ASSERT_TRUE(rig.Open());
    line.Send({0x01, 0x02});
    ASSERT_TRUE(rig.RunToMessage());
    line.Send({0x03, 0x04});
    // Well under the quiet second, so the second pair falls within the mute and adds no message.
    ProcessEventsFor(200ms);
    EXPECT_EQ(rig.view.messages.size(), 1);
    // Update: the next error is told at once, quiet second or not.
    ASSERT_TRUE(rig.transfer.StartTransfer(WriteFile(dir, "dsp.out", Pattern(3))));
    EXPECT_EQ(AwaitFromPc(rig, 1), Bytes{kEnq});
    line.Send({0x05, 0x06});
    ASSERT_TRUE(ProcessEventsUntil([&] { return rig.view.messages.size() == 2; }));
    EXPECT_EQ(rig.view.messages.back(), QStringLiteral(" Communication Error !!! "));
    EXPECT_EQ(rig.transfer.State(), STATE_IDLE);
}

TEST_F(DialogTransferTest, ChoosingTheOpenPortDuringATransferDisturbsNothing) {
    StartUnit(Unit([](auto& o) { o.pace = true; }));
    MakeDialog();
    ExpectBoxes(1);
    const Bytes data = Pattern(400);
    ClickUpdateWith(WriteFile(dir, "dsp.out", data));
    // Chooses the open port again at 50, 100, 150, 200 and 250 confirmed bytes, all inside the
    // 400. Reopening the port could lose an echo and end the transfer in an error.
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(ProcessEventsUntil([&] { return dialog->Transfer().SendPos() >= 50 * i; }));
        dialog->PortList()->setCurrentIndex(0);
        emit dialog->PortList()->activated(0);
    }
    ASSERT_TRUE(ProcessEventsUntil([] { return !dialogs::testhook::Messages().empty(); }));
    EXPECT_EQ(testing::ShownTexts(), QStringList{QStringLiteral(" Completion !!! ")});
    EXPECT_EQ(sim->received(), data);
}

TEST_F(DialogTransferTest, NoPortAtStartThenUpdateTimesOut) {
    ExpectBoxes(2);
    MakeDialog();
    // The text says that the COM port cannot be used. It is already there when MakeDialog returns,
    // and the second expected box is the time-out.
    EXPECT_EQ(testing::ShownTexts(), QStringList{QStringLiteral("ＣＯＭポートは使えません")});
    ClickUpdateWith(WriteFile(dir, "dsp.out", Pattern(3)));
    // Update starts and waits for the ACK even with no port open; the time-out reports the
    // failure.
    EXPECT_EQ(dialog->Transfer().State(), STATE_WAIT_ACK);
    ASSERT_TRUE(ProcessEventsUntil([] { return dialogs::testhook::Messages().size() == 2; }));
    EXPECT_EQ(testing::ShownTexts().back(), QStringLiteral(" Communication Error !!! "));
}

TEST_F(DialogTransferTest, ASecondUpdateNeedsNoRestartOfTheUnit) {
    // The unit as shipped: its loader waits for ENQ again once the line has been quiet.
    StartUnit();
    ExpectBoxes(2);
    MakeDialog();
    const Bytes first = Pattern(40);
    ClickUpdateWith(WriteFile(dir, "first.out", first));
    ASSERT_TRUE(ProcessEventsUntil([] { return !dialogs::testhook::Messages().empty(); }));
    ASSERT_EQ(testing::ShownTexts(), QStringList{QStringLiteral(" Completion !!! ")});
    EXPECT_EQ(sim->received(), first);

    // The owner reads the box, presses Update and picks the next file.
    ProcessEventsFor(tarnsim::kDefaultRestartAfter + 300ms);
    const Bytes second = Pattern(25);
    ClickUpdateWith(WriteFile(dir, "second.out", second));
    ASSERT_TRUE(ProcessEventsUntil([] { return dialogs::testhook::Messages().size() == 2; }));
    EXPECT_EQ(testing::ShownTexts().back(), QStringLiteral(" Completion !!! "));
    // The second ENQ starts a new copy, so the first file's 40 bytes are gone, while the ENQ
    // counter runs on to 2.
    EXPECT_EQ(sim->received(), second);
    EXPECT_EQ(sim->counters().enqs, 2U);
}

}  // namespace
}  // namespace linkpush
