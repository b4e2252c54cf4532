// qt418 probe against radiosim: what the boot program says, and that asking changes nothing.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <chrono>

#include "plv724/firmware/SflFile.h"
#include "tests/cli/ChildProcess.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/radio/RadioTestSupport.h"
#include "tools/radiosim/RadioSim.h"

namespace {

using namespace std::chrono_literals;
using clitest::ChildProcess;
using clitest::Json;

// One simulator serves both halves: the probe must leave its memory and its phase as they were,
// and after a power cycle a full write to the same radio must succeed.
TEST(ProbeCommand, ProbeThenWriteOnOneRadio) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int kBlocks = 6;
    // The data is 128 * 6 - 5 = 763 bytes, so the sixth block is five bytes short and the write
    // has to cope with a partial last block.
    const std::string file = radiotest::WriteFile(
        dir, "KP207_V0300.SFL", radiotest::PlainSfl({{0, radiotest::Pattern(128 * kBlocks - 5)}}));
    int key = 0;
    // Built from the same file that the command line gets, this image holds the bytes expected in
    // the radio's memory at the end.
    const firmware::FirmwareImage image = firmware::BuildFirmwareImage(file, key);

    radiosim::RadioSim sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    // A copy from before the probe, compared byte for byte afterwards; its size also gives the
    // address range the probe should report.
    const std::vector<std::uint8_t> before = sim.mat();

    ChildProcess probe;
    ASSERT_TRUE(probe.Start({QT418_PATH, "probe", "--port=" + sim.slavePath(), "--json"}));
    ASSERT_EQ(probe.Wait(60s), 0) << probe.out << probe.err;
    const QJsonObject o = Json(probe.out);
    EXPECT_EQ(o["result"].toString(), "answered");
    const QJsonObject device = o["devices"].toArray().at(0).toObject();
    EXPECT_EQ(device["code"].toString().toStdString(), radiosim::kDeviceCode);
    EXPECT_EQ(device["name"].toString().toStdString(), radiosim::kProductName);
    EXPECT_EQ(o["programming_unit"].toInt(), 128);
    const QJsonArray userMat = o["user_mat"].toArray().at(0).toArray();
    EXPECT_EQ(userMat.at(0).toInteger(), 0);
    // The range is inclusive, so its second value is the last address, one less than the size of
    // the memory.
    EXPECT_EQ(userMat.at(1).toInteger(), static_cast<qint64>(before.size()) - 1);
    EXPECT_FALSE(o["erase_blocks"].toArray().isEmpty());
    EXPECT_EQ(o["clock_modes"].toArray().size(), 1);
    EXPECT_FALSE(o["multiplication_ratios"].toArray().isEmpty());
    EXPECT_FALSE(o["operating_frequencies_10khz"].toArray().isEmpty());
    for (const auto& inquiry : o["inquiries"].toArray())
        EXPECT_EQ(inquiry.toObject()["state"].toString(), "answered") << probe.out;
    EXPECT_NE(probe.err.find("stays in boot mode until it is powered off"), std::string::npos)
        << probe.err;
    EXPECT_NE(probe.err.find("programming unit (0x27): 128 bytes"), std::string::npos) << probe.err;

    // Nothing selected, erased or written: the radio waits where the matching left it.
    EXPECT_EQ(sim.counters().erases, 0u);
    EXPECT_EQ(sim.counters().blocksProgrammed, 0u);
    // The counters alone would miss a device or clock mode selection, which erases nothing; the
    // phase shows that none was made.
    EXPECT_EQ(sim.phase(), radiosim::Phase::DeviceSelection);
    EXPECT_EQ(sim.mat(), before);

    // The write's steps power the radio off and on; then the write goes through.
    sim.powerCycle();
    ChildProcess write;
    ASSERT_TRUE(write.Start({QT418_PATH, "write", file, "--port", sim.slavePath(), "--yes"}));
    ASSERT_EQ(write.Wait(60s), 0) << write.out << write.err;
    const std::vector<std::uint8_t> mat = sim.mat();
    // Only the image's length is compared, from address 0; what the memory holds beyond the image
    // is not checked here.
    EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), mat.begin()));
}

// One refused inquiry does not fail the probe: it still exits 0, prints the refusal in place of
// the answer and goes on to 0x27, which follows the refused 0x26.
TEST(ProbeCommand, RefusedInquiryIsShownWithItsCodeAndTheRestStillAnswered) {
    radiosim::Options options;
    radiosim::CommandFault refuse;
    refuse.command = radiosim::kCmdErasedBlocks;
    refuse.kind = radiosim::ReplyFault::ErrorCode;
    // The same value has to come back in the printed text, which shows that the code is passed
    // through from the reply.
    refuse.errorCode = 0x11;
    options.commandFaults = {refuse};
    radiosim::RadioSim sim(options);
    ASSERT_TRUE(sim.start()) << sim.errorText();
    ChildProcess probe;
    ASSERT_TRUE(probe.Start({QT418_PATH, "probe", "--port", sim.slavePath()}));
    ASSERT_EQ(probe.Wait(60s), 0) << probe.out << probe.err;
    EXPECT_NE(probe.out.find("erase blocks (0x26): refused, error 0x11"), std::string::npos)
        << probe.out;
    EXPECT_NE(probe.out.find("programming unit (0x27): 128 bytes"), std::string::npos) << probe.out;
}

TEST(ProbeCommand, NoRadioExitsOneWithTheStageReached) {
    struct Case {
        std::string port;
        const char* stage;
    };
    radiosim::Options silent;
    // With no accepted rate the simulator answers at none, so the port opens but no connection is
    // made.
    silent.acceptedRates = {};
    radiosim::RadioSim sim(silent);
    ASSERT_TRUE(sim.start()) << sim.errorText();
    // Each port fails one step later than the one before: the first path cannot be opened, the
    // second opens but stays silent.
    const Case cases[] = {
        {"/nonexistent/qt418-probe", "port"},
        {sim.slavePath(), "connection"},
    };
    for (const Case& c : cases) {
        ChildProcess probe;
        ASSERT_TRUE(probe.Start({QT418_PATH, "probe", "--port", c.port, "--json"}));
        // Exit status 1 is for a probe that ran and failed; a wrong command line gives 2, as the
        // usage test below expects.
        ASSERT_EQ(probe.Wait(90s), 1) << probe.out << probe.err;
        const QJsonObject o = Json(probe.out);
        EXPECT_EQ(o["stage"].toString().toStdString(), c.stage) << probe.out;
        EXPECT_NE(o["result"].toString(), "answered");
    }
    EXPECT_EQ(sim.counters().erases, 0u);
}

// The stray argument comes before --json, yet the error must still be reported as JSON. Standard
// output carries the object alone, while the usage text for a reader goes to standard error.
TEST(ProbeCommand, UsageErrorUnderJsonIsOneJsonObject) {
    ChildProcess probe;
    ASSERT_TRUE(probe.Start({QT418_PATH, "probe", "stray", "--json"}));
    ASSERT_EQ(probe.Wait(30s), 2) << probe.out << probe.err;
    const QJsonObject o = Json(probe.out);
    EXPECT_EQ(o["result"].toString(), "usage");
    EXPECT_EQ(o["command"].toString(), "probe");
    EXPECT_NE(probe.err.find("usage: qt418 probe"), std::string::npos) << probe.err;
}

}  // namespace
