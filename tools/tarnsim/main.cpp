// tarnsim: the radio's DSP unit on a pseudo-terminal, for the demo and for trying the
// updater by hand.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/simcore/CliSupport.h"
#include "tools/tarnsim/TarnSim.h"

namespace {

const char kUsage[] =
    "usage: tarnsim [options]\n"
    "  --com N             COM port number to print the mapping for (default 1)\n"
    "  -o FILE             save the received bytes to FILE when stopped\n"
    "  --verbose           one line per byte\n"
    "  --pace / --no-pace  delay each echo by its line time at 38400 bit/s (default on)\n"
    "  --restart-after MS  wait for ENQ again after MS of quiet once an ENQ was answered,\n"
    "                      as the unit's loader does after an image (default 3000; 0 = never)\n"
    "  --ack-delay MS      answer ENQ MS later than usual\n"
    "  --echo-delay MS     echo each byte MS later than usual\n"
    "  --babble MS         send two bytes every MS while waiting for ENQ\n"
    "  --silent            answer nothing\n"
    "  --no-ack            leave ENQ unanswered\n"
    "  --ack-reply HEX     answer ENQ with this byte\n"
    "  --wrong-echo K      wrong echo of data byte K (from 0)\n"
    "  --no-echo K         no echo of data byte K\n"
    "  --double-echo K     two bytes at once for data byte K\n"
    "SIGUSR1 power-cycles the unit (waits for ENQ again).\n";

}  // namespace

int main(int argc, char** argv) {
    tarnsim::Options options;
    options.pace = true;
    long com = 1;
    bool verbose = false;
    std::string outPath;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tarnsim: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        const auto index = [&]() -> std::size_t {
            const std::string v = value();
            const auto n = simcore::parseNumber(v);
            if (!n || *n < 0) {
                std::fprintf(stderr, "tarnsim: bad value for %s: %s\n", arg.c_str(), v.c_str());
                std::exit(2);
            }
            return static_cast<std::size_t>(*n);
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--verbose" || arg == "-v") {
            verbose = true;
        } else if (arg == "--pace") {
            options.pace = true;
        } else if (arg == "--no-pace") {
            options.pace = false;
        } else if (arg == "--restart-after") {
            options.restartAfter = std::chrono::milliseconds(static_cast<long long>(index()));
        } else if (arg == "--com") {
            com = static_cast<long>(index());
        } else if (arg == "-o") {
            outPath = value();
        } else if (arg == "--ack-delay") {
            options.ackDelay = std::chrono::milliseconds(static_cast<long>(index()));
        } else if (arg == "--echo-delay") {
            options.echoDelay = std::chrono::milliseconds(static_cast<long>(index()));
        } else if (arg == "--babble") {
            options.babbleEvery = std::chrono::milliseconds(static_cast<long>(index()));
        } else if (arg == "--silent") {
            options.silent = true;
        } else if (arg == "--no-ack") {
            options.noAck = true;
        } else if (arg == "--ack-reply") {
            const std::string v = value();
            const auto bytes = simcore::parseHexBytes(v);
            if (!bytes || bytes->size() != 1) {
                std::fprintf(stderr, "tarnsim: bad value for %s: %s\n", arg.c_str(), v.c_str());
                return 2;
            }
            options.ackReply = bytes->front();
        } else if (arg == "--wrong-echo") {
            options.wrongEchoAt = index();
        } else if (arg == "--no-echo") {
            options.noEchoAt = index();
        } else if (arg == "--double-echo") {
            options.doubleEchoAt = index();
        } else {
            std::fprintf(stderr, "tarnsim: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }

    simcore::blockServeSignals();
    tarnsim::TarnSim sim(options);
    if (verbose) {
        sim.setExchangeObserver([](const tarnsim::Exchange& e) {
            std::printf("%6d  %02X -> %-8s %s\n", e.baudRate, e.received,
                        e.reply.empty() ? "-" : simcore::hexBytes(e.reply).c_str(), e.note.c_str());
            std::fflush(stdout);
        });
    }
    if (!simcore::startAndAnnounce("tarnsim", sim, com))
        return 1;

    simcore::waitForStopSignal([&sim] {
        sim.powerCycle();
        std::printf("power cycled: waiting for ENQ\n");
        std::fflush(stdout);
    });
    sim.stop();
    const std::size_t count = sim.received().size();
    if (!outPath.empty()) {
        std::string error;
        if (!sim.saveReceived(outPath, &error)) {
            std::fprintf(stderr, "tarnsim: cannot save the received bytes: %s\n", error.c_str());
            return 1;
        }
        std::printf("tarnsim stopped: %zu bytes received, saved to %s\n", count, outPath.c_str());
    } else {
        std::printf("tarnsim stopped: %zu bytes received\n", count);
    }
    return 0;
}
