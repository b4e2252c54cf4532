// What the PC side puts on the line, byte for byte, as the simulated boot program heard it: a
// whole update of a two-block image, and the three matching stages for a radio that stays silent.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "plv724/firmware/SflFile.h"
#include "plv724/radio/U_Radio.h"
#include "tests/radio/RadioTestSupport.h"
#include "tests/radio/TestWindow.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct Heard {
    int baudRate;
    Bytes bytes;
};

Bytes Iota(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i);
    return b;
}

Bytes Packet(std::initializer_list<std::uint8_t> head, const Bytes& data, std::uint8_t sum) {
    Bytes p(head);
    p.insert(p.end(), data.begin(), data.end());
    p.push_back(sum);
    return p;
}

class LineSequence : public ::testing::Test {
protected:
    void SetUp() override { state.productName = "PLV724"; }
    void TearDown() override { radio.CloseRadioPort(); }
    void Plug(radiosim::Options options = {}) {
        radio_ = radiotest::StartRadio(std::move(options));
        ASSERT_NE(radio_.sim, nullptr);
        state.comPortNumber = radio_.comNumber;
    }
    std::vector<Heard> HeardRequests() const {
        std::vector<Heard> heard;
        for (const radiosim::Exchange& e : radio_.sim->commandLog())
            heard.push_back({e.baudRate, e.request});
        return heard;
    }

    QTemporaryDir dir;
    radiotest::SimulatedRadio radio_;
    TMainState state;
    TestWindow window;
    TRadio radio{state, window};
};

TEST_F(LineSequence, AWholeUpdateOfATwoBlockImage) {
    // Block 0 holds 0x00 to 0x7F; block 1 starts with sixteen 0xA5 and is 0xFF after them.
    const Bytes block1 = [] {
        Bytes b(128, 0xFF);
        std::fill(b.begin(), b.begin() + 16, 0xA5);
        return b;
    }();
    state.selectedFileName = radiotest::WriteFile(
        dir, "KP207_V0001.SFL",
        radiotest::PlainSfl(
            {{0x00, Iota(128)}, {0x80, Bytes(block1.begin(), block1.begin() + 16)}}));
    Plug();
    window.answers = {true};
    radio.RunWriteProcedure();
    ASSERT_EQ(window.boxes.size(), 1u);
    ASSERT_EQ(window.boxes[0].text, "Ok ?");

    const std::vector<Heard> expected = {
        {9600, {0x00}},
        {9600, {0x55}},
        {9600, {0x27}},
        {9600, {0x29}},
        {9600, {0x10, 0x04, 0x31, 0x5A, 0x30, 0x31, 0x00}},
        {9600, {0x11, 0x01, 0x00, 0xEE}},
        {9600, {0x3F, 0x07, 0x01, 0x80, 0x04, 0x56, 0x02, 0x04, 0x02, 0xD7}},
        {38400, {0x06}},
        {38400, {0x40}},
        {38400, {0x4F}},
        {38400, {0x4D}},
        {38400, {0x43}},
        {38400, Packet({0x50, 0x00, 0x00, 0x00, 0x00}, Iota(128), 0xF0)},
        {38400, Packet({0x50, 0x00, 0x00, 0x00, 0x80}, block1, 0x50)},
        {38400, {0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xB4}},
        {38400, {0x4F}},
        {38400, {0x4B}},
    };
    const std::vector<Heard> heard = HeardRequests();
    ASSERT_EQ(heard.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(heard[i].baudRate, expected[i].baudRate);
        EXPECT_EQ(heard[i].bytes, expected[i].bytes);
    }
    EXPECT_EQ(radio_.sim->counters().bytesGarbled, 0u);
    EXPECT_EQ(radio_.sim->counters().repliesLost, 0u);
}

TEST_F(LineSequence, ASilentRadioGetsThreeStagesOfTwentyZeros) {
    radiosim::Options options;
    options.silentRates = {9600, 4800, 2400};
    Plug(options);
    // A shorter reply wait than the write procedure's 500 ms keeps the test short; the pauses
    // are measured against it.
    constexpr auto kWait = 100ms;
    state.TimerCom.setInterval(static_cast<int>(kWait.count()));
    ASSERT_FALSE(radio.ConnectBootMode());
    EXPECT_EQ(radio.RadioPort(), nullptr);

    const std::vector<radiosim::Exchange> log = radio_.sim->commandLog();
    ASSERT_EQ(log.size(), 60u);
    const int rates[] = {9600, 4800, 2400};
    std::vector<std::chrono::steady_clock::duration> tryGaps;
    std::vector<std::chrono::steady_clock::duration> stageGaps;
    for (std::size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].request, Bytes{0x00});
        EXPECT_EQ(log[i].baudRate, rates[i / 20]);
        if (i > 0)
            (i % 20 == 0 ? stageGaps : tryGaps).push_back(log[i].when - log[i - 1].when);
    }
    // Each try waits out its reply time and sleeps 10 ms; a new stage pauses 50 ms more. The
    // log's clock reads when the simulator's thread got each byte, late now and then on a busy
    // machine, so the tries are judged by their median.
    ASSERT_EQ(tryGaps.size(), 57u);
    std::nth_element(tryGaps.begin(), tryGaps.begin() + 28, tryGaps.end());
    const auto typical = tryGaps[28];
    EXPECT_GE(typical, kWait + 10ms - 1ms);
    ASSERT_EQ(stageGaps.size(), 2u);
    for (const auto gap : stageGaps)
        EXPECT_GE(gap, kWait + 10ms + 50ms - 5ms);
}

TEST_F(LineSequence, NoiseBeforeTheFirstZeroIsDiscarded) {
    radiosim::Options options;
    // What a plugged cable may leave: bytes that would pass for the two answers.
    options.powerOnNoise = {0x00, 0xE6, 0x00};
    Plug(options);
    state.TimerCom.setInterval(500);
    ASSERT_TRUE(radio.ConnectBootMode());
    EXPECT_EQ(radiotest::CommandBytes(*radio_.sim), (Bytes{0x00, 0x55}));
    EXPECT_EQ(radio_.sim->phase(), radiosim::Phase::DeviceSelection);
    EXPECT_EQ(radio.InquireProgrammingUnit(), 0);
}

}  // namespace
