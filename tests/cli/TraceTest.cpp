// The protocol trace: what a support reader gets from a real write and a real transfer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

#include "platform/ProtocolTrace.h"
#include "tests/cli/ChildProcess.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/radio/RadioTestSupport.h"
#include "tools/radiosim/RadioSim.h"
#include "tools/tarnsim/TarnSim.h"

namespace {

using namespace std::chrono_literals;
using clitest::ReadAll;

// Each sequence of wanted found in the stream of events of one kind, in order, each after the
// one before.
void ExpectInOrder(const std::vector<clitest::TraceLine>& trace, const std::string& event,
                   const std::vector<std::vector<std::uint8_t>>& wanted) {
    // The bytes are joined first, so a packet is found even when it was read or sent in several
    // pieces and the trace holds it as several events.
    std::vector<std::uint8_t> stream;
    for (const clitest::TraceLine& l : trace)
        if (l.event == event)
            stream.insert(stream.end(), l.bytes.begin(), l.bytes.end());
    auto from = stream.begin();
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // A request the radio left unanswered has an empty reply. Searching for nothing returns
        // the starting point, which at the end of the stream would look like a missing packet.
        if (wanted[i].empty())
            continue;
        // The search starts after the previous match, so two equal packets in the log need two in
        // the trace. Extra bytes between matches are allowed.
        const auto at = std::search(from, stream.end(), wanted[i].begin(), wanted[i].end());
        // ASSERT leaves this helper and not the calling test, which goes on with its remaining
        // checks.
        ASSERT_NE(at, stream.end())
            << event << " #" << i << " of " << wanted.size() << " is missing from the trace";
        from = at + static_cast<std::ptrdiff_t>(wanted[i].size());
    }
}

// The file has 128 * 9 + 17 = 1169 bytes, so nine full blocks and a tenth that is only partly
// filled. The simulator's own log of what it received and answered is the measure for the trace.
TEST(Trace, FullWriteHoldsEveryPacketTheRadioLoggedInOrder) {
    QTemporaryDir dir;
    const std::string file = radiotest::WriteFile(
        dir, "KP207_V0300.SFL", radiotest::PlainSfl({{0, radiotest::Pattern(128 * 9 + 17)}}));
    radiosim::Options options;
    radiosim::CommandFault lost;  // the first matching byte goes unanswered: a time-out
    lost.command = radiosim::kMatchByte;
    lost.kind = radiosim::ReplyFault::NoReply;
    lost.occurrence = 1;
    options.commandFaults = {lost};
    radiosim::RadioSim sim(options);
    ASSERT_TRUE(sim.start());
    const std::string tracePath = dir.filePath("write.trace").toStdString();
    clitest::ChildProcess child;
    ASSERT_TRUE(child.Start(
        {QT418_PATH, "write", file, "--port", sim.slavePath(), "--yes", "--trace", tracePath}));
    // The write must still succeed: the lost reply is there to put a time-out in the trace, not to
    // end the session.
    ASSERT_EQ(child.Wait(120s), 0) << child.out << child.err;

    const std::vector<clitest::TraceLine> trace = clitest::ReadTrace(tracePath);
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(ReadAll(tracePath).rfind("# ", 0), 0u);  // the heading says what the columns are
    // Equal times are allowed, since two events can fall within one tick of the clock.
    for (std::size_t i = 1; i < trace.size(); ++i)
        ASSERT_LE(trace[i - 1].us, trace[i].us) << "line " << i;

    std::vector<std::vector<std::uint8_t>> requests, replies;
    for (const radiosim::Exchange& e : sim.commandLog()) {
        requests.push_back(e.request);
        replies.push_back(e.reply);
    }
    // Guards the two checks below, which would pass without looking at anything if the log were
    // empty.
    ASSERT_GT(requests.size(), 12u);
    // What the radio logs as a request is what the program sent, hence TX; its replies are the
    // program's RX.
    ExpectInOrder(trace, "TX", requests);
    ExpectInOrder(trace, "RX", replies);

    // The event must match exactly, the detail only in part, and the place in the trace does not
    // matter. The checks that follow therefore show that a line exists, not in what order the
    // lines came.
    const auto has = [&trace](const std::string& event, const std::string& detail) {
        return std::any_of(trace.begin(), trace.end(), [&](const clitest::TraceLine& l) {
            return l.event == event && l.detail.find(detail) != std::string::npos;
        });
    };
    EXPECT_TRUE(has("OPEN", sim.slavePath() + " 9600 8N1"));
    EXPECT_TRUE(has("OPEN", sim.slavePath() + " 38400 8N1"));
    // This is the mark left by the matching byte that went unanswered.
    EXPECT_TRUE(has("TIMEOUT", "after 500 ms"));
    EXPECT_TRUE(has("CLOSE", sim.slavePath()));
    for (const char* step :
         {"ConnectBootMode 0", "InquireProgrammingUnit 0", "SelectDevice 0", "SelectClockMode 0",
          "SelectNewBitRate 0", "ConfirmNewBitRate 0", "EnterProgrammingState 0", "BlankCheck 0",
          "SelectUserMatProgramming 0", "ProgramBlocks 0", "ReadRadioChecksum 0"}) {
        EXPECT_TRUE(has("STEP", step)) << step;
    }
    // The sum comes from the simulator's memory, so the result line is held against what the radio
    // really contains.
    EXPECT_TRUE(has("RESULT", "written, radio sum " + clitest::Hex8(sim.matSum())));
    // Nothing may be recorded after the port is closed.
    EXPECT_EQ(trace.back().event, "CLOSE");
}

TEST(Trace, TransferNamedByTheEnvironmentRecordsEnqAckAndEveryEcho) {
    QTemporaryDir dir;
    const std::vector<std::uint8_t> data = radiotest::Pattern(40, 0x21);
    const std::string file = dir.filePath("unit.out").toStdString();
    {
        // Binary mode keeps the bytes as they are. The enclosing braces close the stream, so the
        // whole file is on disk before the child opens it.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
    }
    tarnsim::TarnSim sim;
    ASSERT_TRUE(sim.start());
    const std::string tracePath = dir.filePath("tarn.trace").toStdString();
    clitest::ChildProcess child;
    // The second list is added to the child's environment. No --trace is given, so the variable
    // alone must switch the trace on.
    ASSERT_TRUE(child.Start({QT418_PATH, "tarn", file, "--port", sim.slavePath()},
                            {"QT418_TRACE=" + tracePath}));
    ASSERT_EQ(child.Wait(60s), 0) << child.out << child.err;

    const std::vector<clitest::TraceLine> trace = clitest::ReadTrace(tracePath);
    std::vector<std::uint8_t> tx, rx;
    // How the bytes were grouped into events does not matter here, so each direction is joined
    // into one run.
    for (const clitest::TraceLine& l : trace) {
        if (l.event == "TX")
            tx.insert(tx.end(), l.bytes.begin(), l.bytes.end());
        if (l.event == "RX")
            rx.insert(rx.end(), l.bytes.begin(), l.bytes.end());
    }
    // Both directions come to 41 bytes: ENQ (0x05) and the 40 data bytes go out, ACK (0x06) and
    // the echo of those 40 come back. Comparing whole vectors also rules out any extra byte.
    std::vector<std::uint8_t> expectedTx = {0x05};
    expectedTx.insert(expectedTx.end(), data.begin(), data.end());
    std::vector<std::uint8_t> expectedRx = {0x06};
    expectedRx.insert(expectedRx.end(), data.begin(), data.end());
    EXPECT_EQ(tx, expectedTx);
    EXPECT_EQ(rx, expectedRx);
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front().event, "NOTE");
    EXPECT_EQ(trace[1].event, "OPEN");
    EXPECT_NE(trace[1].detail.find("38400 8N1"), std::string::npos);
    EXPECT_EQ(trace.back().event, "CLOSE");
}

TEST(Trace, EveryLineReachesTheFileAsWrittenAndSessionsAreAppended) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("kept.trace").toStdString();
    {
        platform::ProtocolTrace unopened;  // records nothing, and has nowhere to put it
        const std::uint8_t byte = 0x55;
        unopened.written(&byte, 1);
        EXPECT_FALSE(unopened.isOpen());
    }
    // Text already in the file shows whether open() appends or starts over.
    radiotest::WriteFile(dir, "kept.trace", "earlier\n");
    platform::ProtocolTrace trace;
    ASSERT_TRUE(trace.open(path));
    const std::uint8_t bytes[] = {0x50, 0x00, 0xAB};
    trace.written(bytes, sizeof bytes);
    trace.timedOut(500, "waiting for 1 bytes, 0 came");
    trace.step("SelectDevice", 0x21);
    // No flush: a session killed now leaves these lines.
    const std::string text = ReadAll(path);
    // rfind with position 0 matches at the very start only, so the old text must come first with
    // the new heading directly after it.
    EXPECT_EQ(text.rfind("earlier\n# ", 0), 0u) << text;
    EXPECT_NE(text.find("# session started"), std::string::npos);
    const std::vector<clitest::TraceLine> lines = clitest::ReadTrace(path);
    // One old line and three events make four, so the lines that begin with # are not among those
    // ReadTrace returns.
    ASSERT_EQ(lines.size(), 4u);  // "earlier" reads as a line of its own
    EXPECT_EQ(lines[1].event, "TX");
    // The detail of a packet is its length in decimal, a colon and the bytes in hex.
    EXPECT_EQ(lines[1].detail, "3: 50 00 AB");
    EXPECT_EQ(lines[1].bytes, std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes)));
    EXPECT_EQ(lines[2].event, "TIMEOUT");
    EXPECT_EQ(lines[2].detail, "after 500 ms waiting for 1 bytes, 0 came");
    EXPECT_EQ(lines[3].detail, "SelectDevice 0x21");  // a radio error code, in hex
    // The folder does not exist, so this second open() has to fail and leave a text saying why.
    EXPECT_FALSE(trace.open(dir.filePath("no/such/folder/x.trace").toStdString()));
    EXPECT_FALSE(trace.errorText().empty());
}

TEST(Trace, IsNeverOneOfTheFilesTheSessionReads) {
    QTemporaryDir dir;
    const std::string firmware = radiotest::WriteFile(dir, "KP207_V0300.SFL", "S0 firmware\n");
    const std::string link = dir.filePath("link.trace").toStdString();
    // The trace is given under another name than the firmware, so the check has to see through the
    // link to the file behind it.
    ASSERT_EQ(::symlink(firmware.c_str(), link.c_str()), 0);
    platform::ProtocolTrace trace;
    // The second argument lists the files the trace must not be. The refusal has to come before
    // anything is written, which the unchanged content below confirms.
    EXPECT_FALSE(trace.open(link, {firmware}));
    EXPECT_TRUE(trace.failed());
    EXPECT_EQ(ReadAll(firmware), "S0 firmware\n");

    // Named at start, opened once the files are known: lines before it are kept.
    platform::ProtocolTrace later;
    const std::string path = dir.filePath("later.trace").toStdString();
    // Only the name is taken here. The trace counts as open and holds its lines in memory, with no
    // file on disk until activate() has compared the name with the files the session reads.
    later.openLater(path);
    later.note("probe");
    EXPECT_TRUE(later.isOpen());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)));
    ASSERT_TRUE(later.activate({firmware}));
    const std::vector<clitest::TraceLine> lines = clitest::ReadTrace(path);
    // The line noted before activate() must arrive, and arrive once.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].detail, "probe");

    // The late route needs its own check: openLater() cannot refuse the firmware's name, so
    // activate() has to, without changing the file.
    platform::ProtocolTrace refused;
    refused.openLater(firmware);
    EXPECT_FALSE(refused.activate({firmware}));
    EXPECT_EQ(ReadAll(firmware), "S0 firmware\n");
}

}  // namespace
