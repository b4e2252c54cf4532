// What qt418 says about the line's pace: a slow USB adapter named once with its cost, through
// the relay that holds replies as an FTDI chip does, and not on a direct line; and its help,
// which fits an 80-column console.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>

#include "tests/cli/ChildProcess.h"
#include "tests/radio/RadioTestSupport.h"
#include "tools/radiosim/RadioSim.h"
#include "tools/tarnsim/TarnSim.h"
#include "tools/usbrelay/UsbRelay.h"

namespace {

using namespace std::chrono_literals;
using clitest::ChildProcess;

std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1))
        ++n;
    return n;
}

// The device behind a USB adapter with this latency timer, or the device itself.
class Adapter {
public:
    Adapter(const std::string& device, std::optional<std::chrono::milliseconds> latency) {
        if (!latency) {
            path_ = device;
            return;
        }
        usbrelay::Options options;
        options.device = device;
        options.latency = *latency;
        relay_ = std::make_unique<usbrelay::UsbRelay>(options);
        if (relay_->start())
            path_ = relay_->slavePath();
    }
    ~Adapter() {
        if (relay_)
            relay_->stop();
    }
    const std::string& Path() const { return path_; }

private:
    std::unique_ptr<usbrelay::UsbRelay> relay_;
    std::string path_;
};

struct PaceCase {
    const char* what;
    std::chrono::milliseconds latency;
    bool slow;
};

const PaceCase kPaceCases[] = {
    {"an FTDI adapter at its default 16 ms", 16ms, true},
    {"an adapter that passes every byte at once", 0ms, false},
};

TEST(SlowAdapter, ATarnTransferNamesItOnceWithItsCostAt16MsAndNotAt0) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = radiotest::WriteFile(dir, "dsp.out", std::string(64, '\x5A'));
    for (const PaceCase& c : kPaceCases) {
        SCOPED_TRACE(c.what);
        tarnsim::TarnSim sim;
        ASSERT_TRUE(sim.start()) << sim.errorText();
        const Adapter adapter(sim.slavePath(), c.latency);
        ASSERT_FALSE(adapter.Path().empty());
        ChildProcess child;
        ASSERT_TRUE(child.Start({QT418_PATH, "tarn", file, "--port", adapter.Path(), "--json"}));
        ASSERT_EQ(child.Wait(60s), 0) << child.out << child.err;
        EXPECT_EQ(Count(child.err, "Slow USB adapter: echoes come "), c.slow ? 1u : 0u)
            << child.err;
        const QJsonObject o =
            QJsonDocument::fromJson(QByteArray::fromStdString(child.out)).object();
        if (c.slow) {
            EXPECT_NE(child.err.find("Set its latency timer to 1 ms: "), std::string::npos);
            const QJsonObject slow = o["slow_adapter"].toObject();
            EXPECT_GE(slow["median_extra_ms"].toDouble(), 4.0) << child.out;
            EXPECT_GT(slow["job_s_at_pace"].toDouble(), slow["job_s_at_1ms"].toDouble());
        } else {
            EXPECT_TRUE(o["slow_adapter"].isNull()) << child.out;
        }
        sim.stop();
    }
}

TEST(SlowAdapter, AWriteNamesItOnceWithItsCostAt16MsAndNotAt0) {
    constexpr int kBlocks = 40;  // 32 replies and some
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = radiotest::WriteFile(
        dir, "KP207_V0300.SFL", radiotest::PlainSfl({{0, radiotest::Pattern(128 * kBlocks)}}));
    for (const PaceCase& c : kPaceCases) {
        SCOPED_TRACE(c.what);
        // The line's own time, as a real line takes it; a flash that takes no time of its own.
        // Behind the prompt adapter the radio replies as soon as it has read a block: on a busy
        // machine a paced one's replies come late too (by the scheduler, not the line).
        radiosim::Options options;
        options.pace = c.slow;
        options.programTime = 0ms;
        options.eraseTime = 20ms;
        radiosim::RadioSim sim(options);
        ASSERT_TRUE(sim.start()) << sim.errorText();
        const Adapter adapter(sim.slavePath(), c.latency);
        ASSERT_FALSE(adapter.Path().empty());
        ChildProcess child;
        ASSERT_TRUE(
            child.Start({QT418_PATH, "write", file, "--port", adapter.Path(), "--yes", "--json"}));
        ASSERT_EQ(child.Wait(120s), 0) << child.out << child.err;
        EXPECT_EQ(Count(child.err, "Slow USB adapter: the radio's replies come "), c.slow ? 1u : 0u)
            << child.err;
        const QJsonObject o =
            QJsonDocument::fromJson(QByteArray::fromStdString(child.out)).object();
        EXPECT_EQ(o["slow_adapter"].isObject(), c.slow) << child.out;
        sim.stop();
    }
}

// qt418's help and each command's, as a console of 80 columns shows them without wrapping.
// ("ports" joins the table once its help is wrapped the same way.)
const std::vector<std::string> kCommandsWithHelp = {"", "write", "tarn", "probe", "ports"};

TEST(Help, EveryLineFitsIn79Columns) {
    for (const std::string& command : kCommandsWithHelp) {
        SCOPED_TRACE(command.empty() ? "qt418 --help" : command + " --help");
        std::vector<std::string> args = {QT418_PATH};
        if (!command.empty())
            args.push_back(command);
        args.push_back("--help");
        ChildProcess child;
        ASSERT_TRUE(child.Start(args));
        ASSERT_EQ(child.Wait(10s), 0) << child.err;
        ASSERT_NE(child.out.find("usage: qt418"), std::string::npos) << child.out;
        std::istringstream lines(child.out);
        std::string line;
        while (std::getline(lines, line))
            EXPECT_LE(line.size(), 79u) << line;
    }
}

}  // namespace
