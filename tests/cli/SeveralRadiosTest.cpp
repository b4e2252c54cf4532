// qt418 writing several radios at once: each on its own simulated radio, one healthy, one that
// refuses a block and one whose line goes mid-write; the ports checked before any is touched.
// Labelled tsan: under ThreadSanitizer the qt418 run here is the instrumented one, and a race
// ends it with a status the tests see.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "plv724/firmware/SflFile.h"
#include "tests/cli/ChildProcess.h"
#include "tests/radio/RadioTestSupport.h"
#include "tools/radiosim/RadioSim.h"

namespace {

using namespace std::chrono_literals;
using clitest::ChildProcess;

// The JSON lines of standard output, by port; the summary under "".
std::map<std::string, QJsonObject> ObjectsByPort(const std::string& out) {
    // A later object for the same key replaces an earlier one. A line that is not a JSON object
    // parses to an empty one, has no port and so also lands under "", which makes the size of the
    // map worth checking.
    std::map<std::string, QJsonObject> objects;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        objects[o["summary"].toBool() ? std::string() : o["port"].toString().toStdString()] = o;
    }
    return objects;
}

// The blocks that observed radios programmed, counted on the simulators' threads. Held by
// shared pointer: a simulator's thread may still report after the test body has returned.
// Observe before the simulators start.
class BlocksProgrammed {
public:
    // Each observer captures the shared pointer by value, so the count lives as long as the last
    // simulator that may still call it.
    static std::shared_ptr<BlocksProgrammed> Observe(const std::vector<radiosim::RadioSim*>& sims) {
        auto count = std::make_shared<BlocksProgrammed>();
        for (radiosim::RadioSim* sim : sims)
            sim->setExchangeObserver([count](const radiosim::Exchange& e) {
                // The empty check has to come first, because request[0] on an empty request is out
                // of bounds. Exchanges other than programming requests leave the count alone.
                if (e.request.empty() || e.request[0] != radiosim::kCmdProgram)
                    return;
                // The count changes under the same mutex that WaitFor holds while testing it, so a
                // wake-up cannot slip between its test and its sleep.
                const std::lock_guard<std::mutex> lock(count->mutex_);
                ++count->programmed_;
                count->came_.notify_all();
            });
        return count;
    }
    // Returns true once the observed radios together have reached the number, and false after 60
    // s. The predicate is tested before sleeping, so blocks that came before the call count too.
    bool WaitFor(int blocks) {
        std::unique_lock<std::mutex> lock(mutex_);
        return came_.wait_for(lock, 60s, [&] { return programmed_ >= blocks; });
    }

private:
    std::mutex mutex_;
    std::condition_variable came_;
    int programmed_ = 0;
};

// Gives each test a firmware file of kBlocks blocks, the image built from that file to compare
// radios with, and a list that owns the simulators. Members are destroyed in reverse order, so the
// simulators go before the folder does.
class SeveralRadios : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // 128 * 40 = 5120 bytes from address 0, which makes exactly 40 full blocks.
        file = radiotest::WriteFile(dir, "KP207_V0300.SFL",
                                    radiotest::PlainSfl({{0, radiotest::Pattern(128 * kBlocks)}}));
        int key = 0;
        image = firmware::BuildFirmwareImage(file, key);
    }
    // Starts the simulator before returning, so a test that needs an observer builds its own
    // instead. The reference stays good when sims grows, since the vector moves the pointers and
    // not the simulators. EXPECT is used because ASSERT cannot return from a function that yields
    // a value.
    radiosim::RadioSim& Plug(radiosim::Options options = {}) {
        sims.push_back(std::make_unique<radiosim::RadioSim>(std::move(options)));
        EXPECT_TRUE(sims.back()->start()) << sims.back()->errorText();
        return *sims.back();
    }
    // The size is compared first because std::equal does not check the end of its second range.
    // Memory beyond the image is not looked at.
    bool HoldsTheImage(const radiosim::RadioSim& sim) const {
        const std::vector<std::uint8_t> mat = sim.mat();
        return mat.size() >= image.bytes.size() &&
               std::equal(image.bytes.begin(), image.bytes.end(), mat.begin());
    }

    static constexpr int kBlocks = 40;
    QTemporaryDir dir;
    std::string file;
    firmware::FirmwareImage image;
    std::vector<std::unique_ptr<radiosim::RadioSim>> sims;
};

TEST_F(SeveralRadios, AHealthyRadioIsWrittenWhileARefusingOneAndAVanishedOneFail) {
    radiosim::RadioSim& healthy = Plug();
    radiosim::Options refusing;
    // Fault positions count from 0: blocks 0 to 4 are programmed and the next is refused. That
    // gives the 5 in the radio's counter and the 6, counted from 1, in the JSON below.
    refusing.blockFaults = {{5, radiosim::BlockFaultKind::Nak}};
    radiosim::RadioSim& refuser = Plug(refusing);
    // Paced, so that its line can go while blocks are still on their way.
    radiosim::Options paced;
    paced.pace = true;
    paced.eraseTime = 50ms;
    // Built by hand and not with Plug, because the observer must be set before start().
    auto vanishing = std::make_unique<radiosim::RadioSim>(paced);
    const auto programmed = BlocksProgrammed::Observe({vanishing.get()});
    ASSERT_TRUE(vanishing->start()) << vanishing->errorText();
    // Kept as a string, because the path is still needed to find this radio's output after stop().
    const std::string vanishingPort = vanishing->slavePath();

    const std::string trace = dir.filePath("run.trace").toStdString();
    ChildProcess child;
    ASSERT_TRUE(child.Start({QT418_PATH, "write", file, "--port", healthy.slavePath(), "--port",
                             refuser.slavePath(), "--port", vanishingPort, "--yes", "--json",
                             "--trace", trace}));
    // Five programmed blocks prove that the erase is over, and with 40 in the file most are still
    // to come when the line goes.
    ASSERT_TRUE(programmed->WaitFor(5)) << child.err;
    vanishing->stop();  // the adapter pulled out mid-write
    const int status = child.Wait(120s);
    // One radio written out of three is still a failure for the run as a whole.
    EXPECT_EQ(status, 1) << child.out << child.err;

    EXPECT_TRUE(HoldsTheImage(healthy));
    EXPECT_EQ(healthy.counters().blocksProgrammed, static_cast<std::uint64_t>(kBlocks));
    EXPECT_EQ(refuser.counters().blocksProgrammed, 5u);
    // Only an upper bound can be checked, since blocks may go on being programmed between the wait
    // and stop().
    EXPECT_LT(vanishing->counters().blocksProgrammed, static_cast<std::uint64_t>(kBlocks));

    std::map<std::string, QJsonObject> objects = ObjectsByPort(child.out);
    // Three ports and the summary make four.
    ASSERT_EQ(objects.size(), 4u) << child.out;
    const QJsonObject written = objects[healthy.slavePath()];
    EXPECT_EQ(written["result"].toString(), "written");
    EXPECT_EQ(written["exit"].toInt(), 0);
    EXPECT_EQ(written["radio_state"].toString(), "written");
    const QJsonObject refused = objects[refuser.slavePath()];
    EXPECT_EQ(refused["result"].toString(), "failed");
    EXPECT_EQ(refused["failure"].toString(), "refused");
    EXPECT_EQ(refused["block"].toInt(), 6);
    // Five blocks did go in, but a part of the firmware does not count as written.
    EXPECT_EQ(refused["radio_state"].toString(), "erased");
    const QJsonObject vanished = objects[vanishingPort];
    EXPECT_EQ(vanished["result"].toString(), "failed");
    EXPECT_EQ(vanished["radio_state"].toString(), "erased");
    const QJsonObject summary = objects[""];
    EXPECT_TRUE(summary["summary"].toBool());
    EXPECT_EQ(summary["radios"].toInt(), 3);
    EXPECT_EQ(summary["written"].toInt(), 1);
    EXPECT_FALSE(summary["all_written"].toBool());
    EXPECT_EQ(summary["exit"].toInt(), 1);
    EXPECT_EQ(summary["not_written"].toArray().size(), 2);

    // Each radio's words after its port; the two that failed say what they hold.
    EXPECT_NE(child.err.find(healthy.slavePath() + ": The radio's checksum"), std::string::npos)
        << child.err;
    for (const std::string& port : {refuser.slavePath(), vanishingPort}) {
        EXPECT_NE(child.err.find(port + ": The radio's firmware was erased"), std::string::npos)
            << port << "\n"
            << child.err;
    }
    // One trace each, named after its port.
    for (const std::string& port : {healthy.slavePath(), refuser.slavePath(), vanishingPort}) {
        // For example /dev/pts/3 loses its first five characters to become pts/3, and then pts-3,
        // so the name holds no folder separator. The trace given as run.trace is then expected as
        // run-pts-3.trace.
        std::string label = port.rfind("/dev/", 0) == 0 ? port.substr(5) : port;
        std::replace(label.begin(), label.end(), '/', '-');
        const std::string named = dir.filePath("run-").toStdString() + label + ".trace";
        EXPECT_TRUE(std::filesystem::exists(named)) << named;
    }
}

TEST_F(SeveralRadios, TheSameDeviceTwiceIsAUsageErrorAndNothingIsSent) {
    radiosim::RadioSim& one = Plug();
    radiosim::RadioSim& other = Plug();
    const std::string link = dir.filePath("radio-link").toStdString();
    std::filesystem::create_symlink(one.slavePath(), link);
    // The repeat is given once by the same path and once through a symbolic link, which comparing
    // the names would miss. The other radio stands between the two, so comparing neighbours would
    // miss both.
    for (const std::string& again : {one.slavePath(), link}) {
        ChildProcess child;
        ASSERT_TRUE(child.Start({QT418_PATH, "write", file, "--port", one.slavePath(), "--port",
                                 other.slavePath(), "--port", again, "--yes"}));
        EXPECT_EQ(child.Wait(30s), 2) << child.out << child.err;
        EXPECT_NE(child.err.find("are the same device"), std::string::npos) << child.err;
    }
    // The two ports differ here, so the status 2 cannot come from the check for repeated devices.
    // This time --yes is left out.
    ChildProcess noYes;
    ASSERT_TRUE(noYes.Start({QT418_PATH, "write", file, "--port", one.slavePath(), "--port",
                             other.slavePath(), "--retries", "2"}));
    EXPECT_EQ(noYes.Wait(30s), 2) << noYes.err;
    // The simulators stayed up through all three runs, so a zero here covers every one of them.
    EXPECT_EQ(one.counters().bytesReceived, 0u);
    EXPECT_EQ(other.counters().bytesReceived, 0u);
}

TEST_F(SeveralRadios, CtrlCCancelsEveryRadioAndEachSaysWhatItHolds) {
    radiosim::Options paced;
    paced.pace = true;
    paced.eraseTime = 50ms;
    for (int i = 0; i < 2; ++i)
        sims.push_back(std::make_unique<radiosim::RadioSim>(paced));
    // One count serves both radios, so the six waited for below are their sum and not six each.
    const auto programmed = BlocksProgrammed::Observe({sims[0].get(), sims[1].get()});
    std::vector<std::string> ports;
    for (const auto& sim : sims) {
        ASSERT_TRUE(sim->start());
        ports.push_back(sim->slavePath());
    }
    ChildProcess child;
    ASSERT_TRUE(
        child.Start({QT418_PATH, "write", file, "--port", ports[0], "--port", ports[1], "--yes"}));
    ASSERT_TRUE(programmed->WaitFor(6));
    child.Signal(SIGINT);
    // 130 is 128 plus 2, the number of SIGINT, as shells report a command ended by Ctrl-C.
    EXPECT_EQ(child.Wait(60s), 130) << child.out << child.err;
    for (const std::string& port : ports) {
        // Without --json the words for each radio go to standard output; the first test, which
        // asks for JSON, finds them on standard error.
        EXPECT_NE(child.out.find(port + ": Cancelled: the port is closed"), std::string::npos)
            << child.out;
        EXPECT_NE(child.out.find(port + ": The radio's firmware was erased"), std::string::npos)
            << child.out;
    }
}

}  // namespace
