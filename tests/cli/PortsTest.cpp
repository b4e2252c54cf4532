// qt418 ports names the program that holds a busy line, not the simulator at its far end.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "tests/cli/ChildProcess.h"
#include "tests/radio/RadioTestSupport.h"
#include "tools/radiosim/RadioSim.h"

namespace {

using namespace std::chrono_literals;
using clitest::ChildProcess;

TEST(PortsHolder, ABusyLineNamesTheQt418ThatHoldsItNotTheSimulator) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = radiotest::WriteFile(
        dir, "KP207_V0300.SFL", radiotest::PlainSfl({{0, radiotest::Pattern(128 * 4 - 5)}}));
    // A radio that never answers: the writing qt418 keeps the line through all its tries.
    radiosim::Options silent;
    silent.acceptedRates = {};
    radiosim::RadioSim sim(silent);
    ASSERT_TRUE(sim.start()) << sim.errorText();

    ChildProcess writer;
    ASSERT_TRUE(writer.Start({QT418_PATH, "write", file, "--port", sim.slavePath(), "--yes"}));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (sim.counters().bytesReceived == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_GT(sim.counters().bytesReceived, 0u) << writer.out << writer.err;

    ChildProcess ports;
    ASSERT_TRUE(ports.Start({QT418_PATH, "ports"}, {"QT418_COM3=" + sim.slavePath()}));
    ASSERT_EQ(ports.Wait(30s), 0) << ports.err;
    const std::string line = "COM3: " + sim.slavePath() + " (set by QT418_COM3)\n      ";
    const std::size_t at = ports.out.find(line);
    ASSERT_NE(at, std::string::npos) << ports.out;
    const std::string said = ports.out.substr(
        at + line.size(), ports.out.find('\n', at + line.size()) - at - line.size());
    EXPECT_NE(said.find("cannot be opened: busy"), std::string::npos) << said;
    EXPECT_NE(said.find("(qt418)"), std::string::npos) << said;
    // This process runs the simulator and holds the far end: it is not the holder.
    EXPECT_EQ(said.find("process " + std::to_string(::getpid()) + " "), std::string::npos) << said;
    writer.Signal(SIGINT);
    const int status = writer.Wait(30s);  // 1 when its tries ran out first on a slow machine
    EXPECT_TRUE(status == 130 || status == 1) << status << writer.out << writer.err;
}

// A port beyond COM10 is listed after the ten, with the adapter behind each port that is there.
TEST(PortsList, APortBeyondTenFollowsTheTenWithItsAdapter) {
    radiosim::RadioSim sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    ChildProcess ports;
    ASSERT_TRUE(ports.Start({QT418_PATH, "ports"}, {"QT418_COM14=" + sim.slavePath(),
                                                    "QT418_COM2=/nonexistent/qt418-com2"}));
    ASSERT_EQ(ports.Wait(30s), 0) << ports.err;
    const std::string com14 = "COM14: " + sim.slavePath() +
                              " (set by QT418_COM14)\n      can be opened\n"
                              "      adapter: nothing known\n";
    const std::size_t at = ports.out.find(com14);
    ASSERT_NE(at, std::string::npos) << ports.out;
    EXPECT_LT(ports.out.find("COM10: "), at) << ports.out;
    EXPECT_NE(ports.out.find("COM2: /nonexistent/qt418-com2 (set by QT418_COM2)\n"
                             "      cannot be opened: no such device\nCOM3: "),
              std::string::npos)
        << ports.out;
}

TEST(PortsList, HelpFitsAnEightyColumnConsole) {
    ChildProcess help;
    ASSERT_TRUE(help.Start({QT418_PATH, "ports", "--help"}));
    ASSERT_EQ(help.Wait(30s), 0) << help.err;
    ASSERT_NE(help.out.find("usage: qt418 ports"), std::string::npos) << help.out;
    std::size_t start = 0;
    while (start < help.out.size()) {
        const std::size_t end = help.out.find('\n', start);
        const std::string line = help.out.substr(start, end - start);
        EXPECT_LE(line.size(), 79U) << line;
        start = end == std::string::npos ? help.out.size() : end + 1;
    }
}

}  // namespace
