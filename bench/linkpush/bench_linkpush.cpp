// A 20,000-byte transfer to the simulated DSP unit, timed from the first data byte to the last
// echo (the one-second pause after the ACK belongs to the unit, not to the line).
// Targets: unpaced under 100 us a byte; paced at 38400 bit/s at most 1.05 times the line limit
// of 20 bit times a byte (the byte and its echo). Through a USB adapter's latency timer of 1 ms
// and 16 ms (usbrelay) the ratio shows what such an adapter costs; fewer bytes there, as each
// echo waits for the timer.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "linkpush/PortLink.h"
#include "linkpush/TarnTransfer.h"
#include "platform/SerialPort.h"
#include "tools/tarnsim/TarnSim.h"
#include "tools/usbrelay/UsbRelay.h"

namespace {

// Measures how fast bytes go to a simulated serial unit that echoes each one, against the time the
// line itself needs. RunTransfer sends a generated file through PortLink and TarnTransfer, with or
// without a relay that has a latency timer, and runs the Qt event loop until the view gets a
// message. RunDirectLoop does the byte and echo exchange on the bare port, as the lower bound.
// Both build a new simulator in each iteration and report the seconds they measured themselves, so
// setup stays out of the result.
constexpr std::size_t kFileBytes = 20000;
constexpr double kLineBitsPerByte = 20.0;  // start, 8 data, stop; there and back
constexpr double kBitRate = 38400.0;       // bit/s

// Ignores progress, so that no display work is timed, and keeps the last message: RunTransfer
// takes a non-empty one as the end of the transfer.
class QuietView : public linkpush::TransferView {
public:
    void SetProgress(int) override {}
    void SetPercentText(const QString&) override {}
    void ShowMessage(const QString& text) override { message = text; }
    QString message;
};

// A latencyMs of -1 connects straight to the simulator; 0 or more puts the relay in between.
void RunTransfer(benchmark::State& state, bool paced, int latencyMs = -1,
                 std::size_t fileBytes = kFileBytes) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.out"));
    {
        std::vector<char> data(fileBytes);
        for (std::size_t i = 0; i < data.size(); ++i) {
            // 13 is odd, so the values run through all 256 before they repeat: 1, 14, 27 and so
            // on.
            data[i] = static_cast<char>((i * 13 + 1) & 0xFF);
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(data.data(), static_cast<qint64>(data.size())) !=
                static_cast<qint64>(data.size())) {
            state.SkipWithError("cannot write the file");
            return;
        }
    }
    double totalSeconds = 0.0;
    for (auto _ : state) {
        tarnsim::Options options;
        options.pace = paced;
        tarnsim::TarnSim sim(options);
        if (!sim.start()) {
            state.SkipWithError(sim.errorText().c_str());
            return;
        }
        // Declared after sim and before link, so on every way out the link is destroyed first,
        // then the relay, then the simulator it is connected to.
        std::unique_ptr<usbrelay::UsbRelay> relay;
        std::string port = sim.slavePath();
        if (latencyMs >= 0) {
            usbrelay::Options relayOptions;
            relayOptions.device = port;
            relayOptions.latency = std::chrono::milliseconds(latencyMs);
            relay = std::make_unique<usbrelay::UsbRelay>(relayOptions);
            if (!relay->start()) {
                state.SkipWithError(relay->errorText().c_str());
                return;
            }
            port = relay->slavePath();
        }
        ::setenv("QT418_COM1", port.c_str(), 1);
        // QT418_COM1 now names this iteration's terminal; it has to be set before the port is
        // opened.
        linkpush::PortLink link;
        QuietView view;
        linkpush::TarnTransfer transfer(link, view);
        if (!link.OpenPort(0)) {
            state.SkipWithError(link.LastErrorText().c_str());
            return;
        }
        link.StartReader(&transfer);
        transfer.StartTransfer(path);
        // Any message ends the wait, also one about a failure, so the text is checked below. Each
        // call blocks until there is an event instead of spinning.
        while (view.message.isEmpty()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        // Taken before Stop, so that ending the link is not timed. Stop comes before the block
        // ends because the link was given a pointer to transfer, which is destroyed before it.
        const auto done = std::chrono::steady_clock::now();
        link.Stop();
        // Needs both the completion text and the full byte count at the simulator; the contents
        // are not compared.
        if (view.message != linkpush::text::kCompletion || sim.received().size() != fileBytes) {
            state.SkipWithError(view.message.toStdString().c_str());
            return;
        }
        const double seconds =
            std::chrono::duration<double>(done - transfer.FirstDataSentAt()).count();
        state.SetIterationTime(seconds);
        totalSeconds += seconds;
    }
    const double bytes = static_cast<double>(fileBytes) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["us_per_byte"] = totalSeconds * 1e6 / bytes;
    // For 20,000 bytes this is 20000 * 20 / 38400 = 10.42 s, or 520.8 us a byte; a
    // times_line_limit of 1.05 is then 10.94 s.
    const double lineLimit = static_cast<double>(fileBytes) * kLineBitsPerByte / kBitRate;
    state.counters["line_limit_s"] = lineLimit;
    state.counters["times_line_limit"] =
        totalSeconds / static_cast<double>(state.iterations()) / lineLimit;
}

// The floor any PC side can reach against the simulator: write a byte, block for its echo, on
// one thread, with no reader thread and no event loop in between.
void RunDirectLoop(benchmark::State& state, bool paced) {
    std::vector<std::uint8_t> data(kFileBytes);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>((i * 13 + 1) & 0xFF);
    }
    double totalSeconds = 0.0;
    for (auto _ : state) {
        tarnsim::Options options;
        options.pace = paced;
        tarnsim::TarnSim sim(options);
        auto port = platform::createSerialPort();
        if (!sim.start() || !port->open(sim.slavePath()) || !port->configure(linkpush::kTarnLine)) {
            state.SkipWithError("cannot open the simulated unit");
            return;
        }
        std::uint8_t reply = 0;
        // The reply to the ENQ is read before the clock starts; left unread, it would be taken for
        // the echo of the first data byte.
        port->write(&linkpush::kEnq, 1);
        port->waitForData(1000);
        port->read(&reply, 1);
        const auto start = std::chrono::steady_clock::now();
        for (const std::uint8_t byte : data) {
            port->write(&byte, 1);
            // One byte is under way at a time: the next is written only once the same value has
            // come back, with at most 1000 ms for each wait.
            if (port->waitForData(1000) != platform::WaitResult::Data ||
                port->read(&reply, 1) != 1 || reply != byte) {
                state.SkipWithError("echo missing");
                return;
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        totalSeconds += seconds;
    }
    const double bytes = static_cast<double>(kFileBytes) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["us_per_byte"] = totalSeconds * 1e6 / bytes;
    const double lineLimit = static_cast<double>(kFileBytes) * kLineBitsPerByte / kBitRate;
    state.counters["times_line_limit"] =
        totalSeconds / static_cast<double>(state.iterations()) / lineLimit;
}

void BM_TransferUnpaced(benchmark::State& state) {
    RunTransfer(state, false);
}
void BM_TransferPaced38400(benchmark::State& state) {
    RunTransfer(state, true);
}

void BM_TransferPaced38400Latency1ms(benchmark::State& state) {
    RunTransfer(state, true, 1, 4000);
}
void BM_TransferPaced38400Latency16ms(benchmark::State& state) {
    // Each echo can be held up to 16 ms, so 1,000 bytes add up to 16 s where 20,000 would add up
    // to 320 s.
    RunTransfer(state, true, 16, 1000);
}

// Manual time makes the library use the seconds from SetIterationTime. The iteration count is
// fixed, as the library would otherwise choose it by running time.
BENCHMARK(BM_TransferUnpaced)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TransferPaced38400)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TransferPaced38400Latency1ms)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_TransferPaced38400Latency16ms)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
void BM_FloorDirectLoopUnpaced(benchmark::State& state) {
    RunDirectLoop(state, false);
}
void BM_FloorDirectLoopPaced38400(benchmark::State& state) {
    RunDirectLoop(state, true);
}
BENCHMARK(BM_FloorDirectLoopUnpaced)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FloorDirectLoopPaced38400)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // The event loop in RunTransfer needs an application object, so it is made before any
    // benchmark runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
