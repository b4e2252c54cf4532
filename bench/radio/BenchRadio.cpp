// ProgramBlocks of 512 blocks against the boot program simulator pacing itself like the real
// line at 38400 bit/s. The ratio counter is the measured time over the ideal one: the line
// time of every packet and reply plus the simulator's programming time. Rows: the reception
// waiting on the port (ours), the same with the protocol trace recording every byte, and a
// blind 10 ms sleep between empty polls (baseline); then ours through a USB adapter whose
// latency timer is 0, 1 and 16 ms (usbrelay), which holds every reply until the timer runs out.
// Last, qt418's whole write of three radios at once against one alone (vs_one).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/SeveralRadios.h"
#include "platform/ProtocolTrace.h"
#include "plv724/firmware/SflFile.h"
#include "plv724/radio/U_Radio.h"
#include "tools/radiosim/RadioSim.h"
#include "tools/simcore/CliSupport.h"
#include "tools/simcore/LineTime.h"
#include "tools/usbrelay/UsbRelay.h"

namespace {

using namespace std::chrono_literals;

// Programs simulated radios over pseudo-terminals and compares the time with the least that the
// line and the simulator need. PacedRadio prepares an image file, a paced simulator and the COM
// mapping; ReachProgrammingData then takes the boot procedure to the point where blocks are
// accepted, and the clock starts after that. BM_ProgramBlocks times TRadio's own loop,
// BM_BlockingFloor sends the packets by hand, and both report through ReportRatio.
// BM_SeveralRadios stands apart: it times cli::WriteSeveral as a whole and keeps the one-radio
// time in a global for the three-radio row, so the order of those rows matters.
constexpr int kBlocks = 512;
constexpr int kBenchComNumber = 9001;  // mapped to the simulator's pseudo-terminal
constexpr auto kProgramTime = 2ms;     // the simulator's flash time per block
// 0x50, four address bytes, 128 data bytes and a sum byte: 1 + 4 + 128 + 1 = 134. The end packet
// has no data, which leaves 6.
constexpr std::size_t kPacketBytes = 134;
constexpr std::size_t kEndPacketBytes = 6;
constexpr std::size_t kReplyBytes = 1;

class QuietWindow : public IRadioWindow {
public:
    bool ShowMessage(TRadioMessage, const std::string&) override { return true; }
    // Counts the polls and adds up the time spent on events, which BM_ProgramBlocks reports as
    // polls and events_s.
    void ProcessMessages() override {
        const auto start = std::chrono::steady_clock::now();
        QCoreApplication::processEvents();
        messageTime += std::chrono::steady_clock::now() - start;
        ++polls;
    }

    std::chrono::duration<double> messageTime{0};
    long polls = 0;
};

using simcore::hexByte;

// A plain SFL file whose data fills blocks 0 to blocks - 1.
std::string WriteImageFile(const QTemporaryDir& dir, int blocks = kBlocks) {
    // 512 blocks of 128 bytes are 65536 bytes, hence 2048 records of 32. An empty path returned
    // from here means that the file could not be created.
    std::string text = "Benchmark image\r\nS00600004844521B\r\n";
    constexpr unsigned kRecordBytes = 32;
    for (unsigned address = 0; address < static_cast<unsigned>(blocks) * 128u;
         address += kRecordBytes) {
        const unsigned count = 3 + kRecordBytes + 1;
        // The address is added unmasked: the excess is a multiple of 256 and leaves the low byte,
        // all that the checksum uses, unchanged. Address 0x1A0 adds 1 + 0x1A0, with the same low
        // byte A1 as 1 + 0xA0.
        unsigned sum = count + (address >> 16) + (address >> 8) + address;
        text += "S2" + hexByte(count) + hexByte(address >> 16) + hexByte(address >> 8) +
                hexByte(address);
        for (unsigned i = 0; i < kRecordBytes; ++i) {
            // 13 is odd, so the 128 bytes of a block all differ and no block looks blank.
            const unsigned byte = ((address + i) * 13u + 7u) & 0xFFu;
            text += hexByte(byte);
            sum += byte;
        }
        text += hexByte(~sum) + "\r\n";
    }
    text += "S804000000FB\r\n";
    const QString path = dir.filePath(QStringLiteral("BENCH.SFL"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(text.data(), static_cast<qint64>(text.size()));
    return path.toStdString();
}

std::chrono::duration<double> IdealTime() {
    // The times are added because the ideal has no overlap: a packet, its reply and the flash time
    // follow each other. At ten bits a byte and 38400 bit/s that is 34.9 + 0.3 + 2 ms, or about 19
    // s for 512 blocks.
    const auto perBlock = simcore::lineTime(kPacketBytes, radiosim::kNewBitRate) +
                          simcore::lineTime(kReplyBytes, radiosim::kNewBitRate) +
                          std::chrono::duration_cast<std::chrono::microseconds>(kProgramTime);
    const auto end = simcore::lineTime(kEndPacketBytes, radiosim::kNewBitRate) +
                     simcore::lineTime(kReplyBytes, radiosim::kNewBitRate);
    return perBlock * kBlocks + end;
}

// Brings the simulator to where it takes programming data.
bool ReachProgrammingData(TRadio& radio, TMainState& state) {
    // A short interval for connecting and negotiating, a longer one from the programming state on;
    // the longer one is still set when the caller starts to program.
    state.TimerCom.setInterval(500);
    if (!radio.ConnectBootMode())
        return false;
    // The steps build on each other, so the chain stops at the first one that does not return 0.
    if (radio.InquireProgrammingUnit() != 0 || radio.SelectDevice() != 0 ||
        radio.SelectClockMode() != 0 || radio.SelectNewBitRate() != 0 ||
        radio.ConfirmNewBitRate() != 0) {
        return false;
    }
    state.TimerCom.setInterval(5000);
    return radio.EnterProgrammingState() == 0 && radio.InquireBootStatus() == 0 &&
           radio.BlankCheck() == 0 && radio.SelectUserMatProgramming() == 0;
}

// The image file, the window's state and the paced simulator mapped to its own COM number.
struct PacedRadio {
    // Members are destroyed in reverse order: the relay goes before the simulator it is connected
    // to, and the directory with the image file goes last.
    QTemporaryDir dir;
    TMainState state;
    QuietWindow window;
    radiosim::RadioSim sim{PacedOptions()};
    // Stays false on every early return of the constructor, so the benchmarks test it before they
    // use the rest.
    bool ready = false;

    std::unique_ptr<usbrelay::UsbRelay> relay;

    // latencyMs >= 0: through a USB adapter with that latency timer.
    explicit PacedRadio(int comNumber, int latencyMs = -1) {
        state.selectedFileName = WriteImageFile(dir);
        state.comPortNumber = comNumber;
        if (state.selectedFileName.empty() || !sim.start())
            return;
        std::string port = sim.slavePath();
        if (latencyMs >= 0) {
            usbrelay::Options options;
            options.device = port;
            options.latency = std::chrono::milliseconds(latencyMs);
            relay = std::make_unique<usbrelay::UsbRelay>(options);
            if (!relay->start())
                return;
            port = relay->slavePath();
        }
        // Set before any radio connects, since it maps the COM number to the terminal; a later rig
        // with the same number replaces it.
        qputenv(("QT418_COM" + std::to_string(comNumber)).c_str(), QByteArray::fromStdString(port));
        ready = true;
    }

    // Static, so that it can initialise sim before the object is complete, and BM_SeveralRadios
    // can use the same timing without a rig.
    static radiosim::Options PacedOptions() {
        radiosim::Options options;
        options.pace = true;
        options.programTime = kProgramTime;
        options.eraseTime = 50ms;
        return options;
    }
};

void ReportRatio(benchmark::State& bench, double measured) {
    // measured is the sum over all iterations while the ideal is for one run, so it is divided
    // first. A ratio of 1.05 means 5 percent over the ideal.
    const double perIteration = measured / static_cast<double>(bench.iterations());
    const double ideal = IdealTime().count();
    bench.counters["blocks"] = kBlocks;
    bench.counters["ideal_s"] = ideal;
    bench.counters["measured_s"] = perIteration;
    bench.counters["ratio"] = perIteration / ideal;
}

void BM_ProgramBlocks(benchmark::State& bench, TPollWait wait, bool traced, int latencyMs = -1) {
    PacedRadio rig(kBenchComNumber, latencyMs);
    if (!rig.ready) {
        bench.SkipWithError("cannot set up the file or the simulator");
        return;
    }
    TMainState& state = rig.state;
    QuietWindow& window = rig.window;
    radiosim::RadioSim& sim = rig.sim;

    // Declared outside the loop so that it outlives each TRadio, which gets only a pointer to it.
    platform::ProtocolTrace trace;
    if (traced && !trace.open(rig.dir.filePath(QStringLiteral("bench.trace")).toStdString())) {
        bench.SkipWithError("cannot create the trace file");
        return;
    }
    double measured = 0;
    for (auto _ : bench) {
        TRadio radio(state, window);
        radio.SetPollWait(wait);
        if (traced)
            radio.SetTrace(&trace);
        // An earlier iteration leaves the simulator past programming, and each run has to begin at
        // the boot connection.
        sim.powerCycle();
        if (!ReachProgrammingData(radio, state)) {
            bench.SkipWithError("the simulator did not reach programming");
            return;
        }
        // Loading the image and the polls of the connection stay out of the figures. With more
        // than one iteration, polls and events_s are those of the last.
        radio.LoadImage();
        window.polls = 0;
        window.messageTime = {};
        const auto start = std::chrono::steady_clock::now();
        const int result = radio.ProgramBlocks();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (result != 0) {
            bench.SkipWithError("ProgramBlocks failed");
            return;
        }
        bench.SetIterationTime(took.count());
        measured += took.count();
        radio.CloseRadioPort();
    }
    // Traced, every line went to the file as it was written, inside the measured time.
    ReportRatio(bench, measured);
    // A trace that failed did not record every byte, so the row would not show the cost of a full
    // one.
    if (traced && trace.failed()) {
        bench.SkipWithError("the trace could not be written");
        return;
    }
    bench.counters["polls"] = static_cast<double>(window.polls);
    bench.counters["events_s"] = window.messageTime.count();
}

// The floor that this machine and the simulator allow: the same packets, each reply awaited
// by a blocking wait with no timer, no message processing and no poll cycle.
void BM_BlockingFloor(benchmark::State& bench) {
    PacedRadio rig((kBenchComNumber + 1));
    if (!rig.ready) {
        bench.SkipWithError("cannot set up the file or the simulator");
        return;
    }
    TMainState& state = rig.state;
    QuietWindow& window = rig.window;
    radiosim::RadioSim& sim = rig.sim;
    int key = 0;
    const firmware::FirmwareImage image = firmware::BuildFirmwareImage(state.selectedFileName, key);

    double measured = 0;
    for (auto _ : bench) {
        TRadio radio(state, window);
        sim.powerCycle();
        if (!ReachProgrammingData(radio, state)) {
            bench.SkipWithError("the simulator did not reach programming");
            return;
        }
        TCRsDrv& port = *radio.RadioPort();
        // True only for the reply 0x06. The wait has no time limit, and a wake-up that brings no
        // byte goes round again; a failed read ends it with false.
        const auto awaitOneByte = [&port] {
            std::uint8_t reply = 0;
            std::uint32_t got = 0;
            while (got == 0) {
                port.WaitForData(-1);
                if (port.Read(1, &reply, got) != 0)
                    return false;
            }
            return reply == 0x06;
        };
        const auto start = std::chrono::steady_clock::now();
        std::uint8_t packet[kPacketBytes];
        bool ok = true;
        for (int b = 0; b < kBlocks && ok; ++b) {
            // The address goes out high byte first: block 511 is at 0xFF80 and is sent as 00 00 FF
            // 80.
            const unsigned address = static_cast<unsigned>(b) * 128u;
            packet[0] = 0x50;
            packet[1] = static_cast<std::uint8_t>(address >> 24);
            packet[2] = static_cast<std::uint8_t>(address >> 16);
            packet[3] = static_cast<std::uint8_t>(address >> 8);
            packet[4] = static_cast<std::uint8_t>(address);
            std::copy_n(image.bytes.begin() + address, 128, packet + 5);
            packet[kPacketBytes - 1] = radiosim::sumByte(packet, kPacketBytes - 1);
            ok = port.Write(packet, kPacketBytes) == 0 && awaitOneByte();
        }
        // Address FFFFFFFF takes the place of a block address. 0x50 + 4 * 0xFF = 0x44C, and B4
        // brings the low byte 4C to 0x100, so the packet sums to zero modulo 256.
        const std::uint8_t end[kEndPacketBytes] = {0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xB4};
        // Testing ok first keeps the end packet from being sent after a block that was not
        // acknowledged.
        ok = ok && port.Write(end, kEndPacketBytes) == 0 && awaitOneByte();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!ok) {
            bench.SkipWithError("a block was not acknowledged");
            return;
        }
        bench.SetIterationTime(took.count());
        measured += took.count();
    }
    ReportRatio(bench, measured);
}

// Manual time leaves the boot connection out of the row, and one iteration is enough to wait for:
// the paced line sets the length of a run.
BENCHMARK_CAPTURE(BM_ProgramBlocks, wait_on_port, TPollWait::WaitOnPort, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ProgramBlocks, wait_on_port_traced, TPollWait::WaitOnPort, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ProgramBlocks, blind_10ms_sleep, TPollWait::BlindSleep, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
// A latency of 0 still goes through the relay, so this row gives the relay's own cost, the base
// for the two below.
BENCHMARK_CAPTURE(BM_ProgramBlocks, usb_latency_0ms, TPollWait::WaitOnPort, false, 0)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ProgramBlocks, usb_latency_1ms, TPollWait::WaitOnPort, false, 1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
// 512 blocks and the end packet get 513 replies; held up to 16 ms each, they add up to 8.2 s.
BENCHMARK_CAPTURE(BM_ProgramBlocks, usb_latency_16ms, TPollWait::WaitOnPort, false, 16)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// qt418's several radios at once: the whole write procedure of each radio on its own thread,
// against its own paced simulator. The one-radio row is measured first; the three-radio row's
// vs_one counter is its time over that one (the goal: within 1.2).
constexpr int kSeveralBlocks = 256;
// Set by the one-radio row; it stays 0 when that row was filtered out or failed, and vs_one is
// then left out.
double g_oneRadioSeconds = 0;

void BM_SeveralRadios(benchmark::State& bench, int radios) {
    QTemporaryDir dir;
    const std::string file = WriteImageFile(dir, kSeveralBlocks);
    std::vector<std::unique_ptr<radiosim::RadioSim>> sims;
    for (int i = 0; i < radios; ++i) {
        sims.push_back(std::make_unique<radiosim::RadioSim>(PacedRadio::PacedOptions()));
        if (!sims.back()->start()) {
            bench.SkipWithError("cannot start a simulator");
            return;
        }
    }
    // The text and progress of the write go to a file, so that no terminal output is timed.
    std::FILE* quiet = std::fopen(QFile::encodeName(dir.filePath("out.txt")).constData(), "w");
    if (file.empty() || quiet == nullptr) {
        bench.SkipWithError("cannot set up the files");
        return;
    }
    cli::SeveralSetup setup;
    int key = 0;
    setup.image = firmware::BuildFirmwareImage(file, key);
    setup.file = file;
    setup.shownFile = file;
    setup.yes = true;
    setup.text = quiet;
    setup.progress = quiet;
    double measured = 0;
    bool allWritten = true;
    for (auto _ : bench) {
        // New runs for each iteration, so that no verdict is carried over, while allWritten keeps
        // any failure until the end.
        std::vector<cli::RadioRun> runs(static_cast<std::size_t>(radios));
        for (int i = 0; i < radios; ++i) {
            sims[static_cast<std::size_t>(i)]->powerCycle();
            runs[static_cast<std::size_t>(i)].port.name = "radio" + std::to_string(i);
            runs[static_cast<std::size_t>(i)].port.device =
                sims[static_cast<std::size_t>(i)]->slavePath();
        }
        const auto start = std::chrono::steady_clock::now();
        cli::WriteSeveral(setup, runs);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        for (const cli::RadioRun& r : runs)
            allWritten = allWritten && r.verdict.exit == 0;
        bench.SetIterationTime(took.count());
        measured += took.count();
    }
    // Closed before the check, so that the early return below does not leave it open.
    std::fclose(quiet);
    if (!allWritten) {
        bench.SkipWithError("a radio was not written");
        return;
    }
    const double perIteration = measured / static_cast<double>(bench.iterations());
    bench.counters["radios"] = radios;
    bench.counters["blocks"] = kSeveralBlocks;
    bench.counters["measured_s"] = perIteration;
    if (radios == 1)
        g_oneRadioSeconds = perIteration;
    else if (g_oneRadioSeconds > 0)
        bench.counters["vs_one"] = perIteration / g_oneRadioSeconds;
}

// Registered first because the library runs the rows in this order and the next one divides by
// this time: 11 s against 10 s gives a vs_one of 1.1.
BENCHMARK_CAPTURE(BM_SeveralRadios, one_radio, 1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_SeveralRadios, three_radios_at_once, 3)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

BENCHMARK(BM_BlockingFloor)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // QuietWindow processes Qt events on every poll, which needs an application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
