// radiosim: the radio's main-unit boot program on a pseudo-terminal, for the demo and for
// trying the main program by hand.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "tools/radiosim/RadioSim.h"
#include "tools/simcore/CliSupport.h"

namespace {

const char kUsage[] =
    "usage: radiosim [options]\n"
    "  --com N                 COM port number to print the mapping for (default 1)\n"
    "  --verbose               one line per exchange\n"
    "  --pace / --no-pace      realistic line, programming and erase times (default on)\n"
    "  --program-time MS       programming time per block when pacing (default 2)\n"
    "  --erase-time MS         erase time when pacing (default 3000)\n"
    "  --erase-takes MS        erase takes MS, pacing or not\n"
    "  --accept RATES          bit rates the matching succeeds at, e.g. 9600,4800 (default 9600)\n"
    "  --silent-at RATES       bit rates at which nothing is heard or answered\n"
    "  --match-reply HEX       answer 0x00 with this byte\n"
    "  --zeros N               0x00 bytes measured before the 0x00 answer (default 1)\n"
    "  --garble-seed N         a byte at a rate it does not listen at is lost at random\n"
    "                          (seeded) instead of always arriving as what the UART samples\n"
    "  --noise HEX             bytes put on the line at start and at each power cycle\n"
    "  --clock MHZx100         the radio's crystal (default 1110: 11.10 MHz)\n"
    "  --one-clock             one clock for CPU and peripherals (one multiplication ratio)\n"
    "  --confirm-reply HEX     answer 0x55 with this byte\n"
    "  --fault CMD:KIND[:ARG][@N]\n"
    "                          command CMD (hex) answered with KIND: error:CODE, garbage,\n"
    "                          late:MS, pieces:MS, none, extra:HEX, reply:HEX (sent in\n"
    "                          place of the reply); @N only its N-th time\n"
    "  --block-fault K:KIND    block K answered with nak, none, or close (the line); error:CODE\n"
    "                          (hex) refused with that error code; wrong:\n"
    "                          programmed with one byte wrong and acknowledged\n"
    "  --idle-reset S          power-cycle after S seconds in which the PC sent nothing\n"
    "                          (stands in for the user's cable and switch steps; 0 = never)\n"
    "SIGUSR1 power-cycles the radio (back to bit-rate matching, flash kept).\n";

bool parseFault(const std::string& text, radiosim::CommandFault& fault) {
    std::string body = text;
    const std::size_t at = body.find('@');
    if (at != std::string::npos) {
        const auto n = simcore::parseNumber(body.substr(at + 1));
        if (!n || *n < 1)
            return false;
        fault.occurrence = static_cast<int>(*n);
        body.resize(at);
    }
    const std::size_t c1 = body.find(':');
    if (c1 == std::string::npos)
        return false;
    const auto command = simcore::parseNumber(body.substr(0, c1), 16);
    if (!command || *command < 0 || *command > 0xFF)
        return false;
    fault.command = static_cast<std::uint8_t>(*command);
    std::string kind = body.substr(c1 + 1);
    std::string arg;
    const std::size_t c2 = kind.find(':');
    if (c2 != std::string::npos) {
        arg = kind.substr(c2 + 1);
        kind.resize(c2);
    }
    using radiosim::ReplyFault;
    if (kind == "error") {
        const auto code = simcore::parseNumber(arg, 16);
        if (!code || *code < 0 || *code > 0xFF)
            return false;
        fault.kind = ReplyFault::ErrorCode;
        fault.errorCode = static_cast<std::uint8_t>(*code);
    } else if (kind == "garbage") {
        fault.kind = ReplyFault::Garbage;
    } else if (kind == "late" || kind == "pieces") {
        const auto ms = simcore::parseNumber(arg);
        if (!ms || *ms < 0)
            return false;
        fault.kind = kind == "late" ? ReplyFault::Late : ReplyFault::InPieces;
        fault.delay = std::chrono::milliseconds(*ms);
    } else if (kind == "none") {
        fault.kind = ReplyFault::NoReply;
    } else if (kind == "extra") {
        const auto bytes = simcore::parseHexBytes(arg);
        if (!bytes)
            return false;
        fault.kind = ReplyFault::ExtraBytes;
        fault.extraBytes = *bytes;
    } else if (kind == "reply") {
        const auto bytes = simcore::parseHexBytes(arg);
        if (!bytes)
            return false;
        fault.kind = ReplyFault::Replaced;
        fault.extraBytes = *bytes;
    } else {
        return false;
    }
    return true;
}

bool parseBlockFault(const std::string& text, radiosim::BlockFault& fault) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    const auto block = simcore::parseNumber(text.substr(0, colon));
    if (!block || *block < 0)
        return false;
    fault.block = static_cast<std::uint32_t>(*block);
    const std::string kind = text.substr(colon + 1);
    if (kind == "nak")
        fault.kind = radiosim::BlockFaultKind::Nak;
    else if (kind == "none")
        fault.kind = radiosim::BlockFaultKind::NoReply;
    else if (kind == "close")
        fault.kind = radiosim::BlockFaultKind::CloseLine;
    else if (kind == "wrong")
        fault.kind = radiosim::BlockFaultKind::WrongByte;
    else if (kind.rfind("error:", 0) == 0) {
        const auto code = simcore::parseNumber(kind.substr(6), 16);
        if (!code || *code < 0 || *code > 0xFF)
            return false;
        fault.kind = radiosim::BlockFaultKind::ErrorCode;
        fault.errorCode = static_cast<std::uint8_t>(*code);
    } else
        return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    radiosim::Options options;
    options.pace = true;
    long com = 1;
    bool verbose = false;
    long idleReset = 0;  // seconds

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "radiosim: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        const auto bad = [&](const std::string& v) {
            std::fprintf(stderr, "radiosim: bad value for %s: %s\n%s", arg.c_str(), v.c_str(),
                         kUsage);
            std::exit(2);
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
        } else if (arg == "--com") {
            const std::string v = value();
            const auto n = simcore::parseNumber(v);
            if (!n || *n < 1)
                bad(v);
            com = *n;
        } else if (arg == "--idle-reset") {
            const std::string v = value();
            const auto n = simcore::parseNumber(v);
            if (!n || *n < 0)
                bad(v);
            idleReset = *n;
        } else if (arg == "--program-time" || arg == "--erase-time" || arg == "--erase-takes") {
            const std::string v = value();
            const auto ms = simcore::parseNumber(v);
            if (!ms || *ms < 0)
                bad(v);
            const std::chrono::milliseconds t(*ms);
            if (arg == "--program-time")
                options.programTime = t;
            else if (arg == "--erase-time")
                options.eraseTime = t;
            else
                options.forcedEraseTime = t;
        } else if (arg == "--accept" || arg == "--silent-at") {
            const std::string v = value();
            const auto rates = simcore::parseRateList(v);
            if (!rates)
                bad(v);
            (arg == "--accept" ? options.acceptedRates : options.silentRates) = *rates;
        } else if (arg == "--match-reply" || arg == "--confirm-reply") {
            const std::string v = value();
            const auto bytes = simcore::parseHexBytes(v);
            if (!bytes || bytes->size() != 1)
                bad(v);
            (arg == "--match-reply" ? options.matchReply : options.confirmReply) = bytes->front();
        } else if (arg == "--zeros" || arg == "--garble-seed" || arg == "--clock") {
            const std::string v = value();
            const auto n = simcore::parseNumber(v);
            if (!n || *n < 0 || *n > 0xFFFFFFFFLL || (arg == "--zeros" && (*n < 1 || *n > 30)) ||
                (arg == "--clock" && (*n < 1 || *n > 0xFFFF)))
                bad(v);
            if (arg == "--zeros")
                options.zerosToMatch = static_cast<int>(*n);
            else if (arg == "--clock")
                options.inputClock = static_cast<unsigned>(*n);
            else
                options.garbleSeed = static_cast<std::uint32_t>(*n);
        } else if (arg == "--noise") {
            const std::string v = value();
            const auto bytes = simcore::parseHexBytes(v);
            if (!bytes || bytes->empty())
                bad(v);
            options.powerOnNoise = *bytes;
        } else if (arg == "--one-clock") {
            options.clockTypes = 1;
        } else if (arg == "--fault") {
            const std::string v = value();
            radiosim::CommandFault fault;
            if (!parseFault(v, fault))
                bad(v);
            options.commandFaults.push_back(fault);
        } else if (arg == "--block-fault") {
            const std::string v = value();
            radiosim::BlockFault fault;
            if (!parseBlockFault(v, fault))
                bad(v);
            options.blockFaults.push_back(fault);
        } else {
            std::fprintf(stderr, "radiosim: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }

    simcore::blockServeSignals();
    radiosim::RadioSim sim(options);
    if (verbose) {
        sim.setExchangeObserver([](const radiosim::Exchange& e) {
            const std::string request =
                e.request.size() > 16
                    ? simcore::hexBytes({e.request.begin(), e.request.begin() + 8}) + " ... (" +
                          std::to_string(e.request.size()) + " bytes)"
                    : simcore::hexBytes(e.request);
            std::printf("%6d  %-40s -> %-24s %s\n", e.baudRate, request.c_str(),
                        e.reply.empty() ? "-" : simcore::hexBytes(e.reply).c_str(), e.note.c_str());
            std::fflush(stdout);
        });
    }
    if (!simcore::startAndAnnounce("radiosim", sim, com))
        return 1;

    const auto powerCycle = [&sim](const char* why) {
        sim.powerCycle();
        std::printf("power cycled (%s): waiting for the bit-rate matching\n", why);
        std::fflush(stdout);
    };
    // A radio left in a later state by a failed or finished write answers nothing useful to
    // the next attempt until its power is cycled; after a quiet spell, do what the user would.
    std::uint64_t lastBytes = 0;
    auto lastChange = std::chrono::steady_clock::now();
    const auto onTick = [&] {
        const std::uint64_t bytes = sim.counters().bytesReceived;
        const auto now = std::chrono::steady_clock::now();
        if (bytes != lastBytes) {
            lastBytes = bytes;
            lastChange = now;
        } else if (sim.phase() != radiosim::Phase::Matching &&
                   now - lastChange >= std::chrono::seconds(idleReset)) {
            powerCycle("idle");
            lastChange = now;
        }
    };
    simcore::waitForStopSignal([&] { powerCycle("SIGUSR1"); },
                               idleReset > 0 ? std::function<void()>(onTick) : nullptr,
                               std::chrono::milliseconds(250));
    sim.stop();
    const radiosim::Counters c = sim.counters();
    std::printf("radiosim stopped: %llu blocks programmed, user MAT sum %08X\n",
                static_cast<unsigned long long>(c.blocksProgrammed), sim.matSum());
    return 0;
}
