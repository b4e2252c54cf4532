// tarnsim: the radio's DSP unit on a pseudo-terminal, for the demo and for trying the
// updater by hand.
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tools/simcore/CliSupport.h"
#include "tools/simcore/Options.h"
#include "tools/tarnsim/TarnSim.h"

namespace {

// The defaults quoted here are repeated by hand from main() and kDefaultRestartAfter, so a change
// there needs one here too.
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
    // Differs from the default in Options, where pacing is off; --no-pace turns it off again.
    options.pace = true;
    long com = 1;
    bool verbose = false;
    std::string outPath;

    const auto ms = simcore::millisecondsInto;
    // Builds a parser for a byte index. The parser keeps a reference to the optional it fills, so
    // options must outlive the table. Being optional, an index of 0 stays distinct from no fault
    // at all.
    const auto index = [](std::optional<std::size_t>& out) {
        return [&out](const std::string& v) {
            long n = 0;
            // The lower bound is 0 because the cast below would turn a negative number into a huge
            // index.
            if (!simcore::readNumber(v, 0, LONG_MAX, n))
                return false;
            out = static_cast<std::size_t>(n);
            return true;
        };
    };
    const std::vector<simcore::Option> table{
        simcore::flagOption({"--verbose", "-v"}, [&] { verbose = true; }),
        simcore::flagOption({"--pace"}, [&] { options.pace = true; }),
        simcore::flagOption({"--no-pace"}, [&] { options.pace = false; }),
        simcore::valueOption({"--restart-after"}, ms(options.restartAfter)),
        simcore::valueOption(
            {"--com"},
            [&](const std::string& v) { return simcore::readNumber(v, 0, LONG_MAX, com); }),
        simcore::valueOption({"-o"},
                             [&](const std::string& v) {
                                 outPath = v;
                                 return true;
                             }),
        simcore::valueOption({"--ack-delay"}, ms(options.ackDelay)),
        simcore::valueOption({"--echo-delay"}, ms(options.echoDelay)),
        simcore::valueOption({"--babble"}, ms(options.babbleEvery)),
        simcore::flagOption({"--silent"}, [&] { options.silent = true; }),
        simcore::flagOption({"--no-ack"}, [&] { options.noAck = true; }),
        simcore::valueOption({"--ack-reply"},
                             [&](const std::string& v) {
                                 std::uint8_t byte = 0;
                                 if (!simcore::readOneHexByte(v, byte))
                                     return false;
                                 options.ackReply = byte;
                                 return true;
                             }),
        simcore::valueOption({"--wrong-echo"}, index(options.wrongEchoAt)),
        simcore::valueOption({"--no-echo"}, index(options.noEchoAt)),
        simcore::valueOption({"--double-echo"}, index(options.doubleEchoAt)),
    };
    // Has to finish before the simulator is built, as TarnSim keeps its own copy of the options
    // and would not see later changes.
    if (const auto status = simcore::parseOptions("tarnsim", kUsage, argc, argv, table))
        return *status;

    // Comes before any thread is started, because a new thread inherits the signal mask of the one
    // that creates it; the signals are then left for the wait below.
    simcore::blockServeSignals();
    tarnsim::TarnSim sim(options);
    if (verbose) {
        // Runs on the serving thread, so slow output here delays the reply to the byte being
        // shown. An ENQ met by --silent prints as 38400, 05, a dash for the missing reply, and the
        // note.
        sim.setExchangeObserver([](const tarnsim::Exchange& e) {
            std::printf("%6d  %02X -> %-8s %s\n", e.baudRate, e.received,
                        e.reply.empty() ? "-" : simcore::hexBytes(e.reply).c_str(), e.note.c_str());
            // Output to a pipe or file is normally block-buffered; flushing shows each line as it
            // happens.
            std::fflush(stdout);
        });
    }
    if (!simcore::startAndAnnounce("tarnsim", sim, com))
        return 1;

    simcore::waitForStopSignal([&sim] {
        // Takes the simulator's mutex, so it may run while a byte is being handled. The stored
        // bytes survive it and can still be saved below.
        sim.powerCycle();
        std::printf("power cycled: waiting for ENQ\n");
        std::fflush(stdout);
    });
    // Stopped before the data is read: received() is called once for the count and again inside
    // saveReceived(), and the two agree only when no more bytes can come in.
    sim.stop();
    // Counts the data bytes since the last ACK, not everything heard; ENQs and garbled bytes are
    // left out.
    const std::size_t count = sim.received().size();
    if (!outPath.empty()) {
        std::string error;
        // With nothing received this still creates the file, or empties an existing one. A failed
        // save makes the exit status 1 even though the simulation itself ran.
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
