// radiosim: the radio's main-unit boot program on a pseudo-terminal, for the demo and for
// trying the main program by hand.
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/radiosim/RadioSim.h"
#include "tools/simcore/CliSupport.h"
#include "tools/simcore/Options.h"

namespace {

// Turns the command line into one Settings object and serves a single RadioSim with it until a
// stop signal arrives. Every option in optionTable is a small function that writes through a
// reference into that object, so the object has to outlive the parsing. The two fault options have
// grammars of their own, and their parsers report bad text by returning false. The main thread
// then only waits, and its periodic tick polls the simulator's counters and phase to decide on an
// idle power cycle. Signals are blocked and the observer is set before the simulator starts its
// serving thread.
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

// Cuts the text apart from the outside in: first @N at the end, then the command before the first
// colon, then the kind and its argument at the second. "4F:error:11@2" gives occurrence 2, command
// 0x4F, kind ErrorCode and errorCode 0x11. Without @N, occurrence keeps its default 0, which means
// every time. On false the fault may be partly filled, so the caller has to drop it.
bool parseFault(const std::string& text, radiosim::CommandFault& fault) {
    std::string body = text;
    const std::size_t at = body.find('@');
    if (at != std::string::npos) {
        const auto n = simcore::parseNumber(body.substr(at + 1));
        // Zero is refused because occurrence 0 already means "every time"; @0 would otherwise hit
        // all requests instead of none.
        if (!n || *n < 1)
            return false;
        fault.occurrence = static_cast<int>(*n);
        body.resize(at);
    }
    const std::size_t c1 = body.find(':');
    if (c1 == std::string::npos)
        return false;
    const auto command = simcore::parseNumber(body.substr(0, c1), 16);
    // Checked before the cast, which would otherwise cut 0x14F down to 0x4F and fault another
    // command.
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
        // Both kinds share the delay field: for late it is the wait before the whole reply, for
        // pieces the gap between its bytes.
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
        // Uses the same field as extra; only the kind tells whether the bytes follow the reply or
        // stand in for it.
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

// The number before the colon is a block index, not an address: "3:nak" refuses the 128 bytes at
// 0x180 to 0x1FF. As in parseFault, the result counts only when true is returned.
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
        // The rfind with position 0 matches only at the start of the text, and 6 is the length of
        // "error:", so what remains is the code itself.
        const auto code = simcore::parseNumber(kind.substr(6), 16);
        if (!code || *code < 0 || *code > 0xFF)
            return false;
        fault.kind = radiosim::BlockFaultKind::ErrorCode;
        fault.errorCode = static_cast<std::uint8_t>(*code);
    } else
        return false;
    return true;
}

// What the command line sets besides the simulator's own options.
struct Settings {
    radiosim::Options options;
    long com = 1;
    bool verbose = false;
    // At 0 no tick function is installed at all.
    long idleReset = 0;  // seconds
};

using Reader = std::function<bool(const std::string&)>;

// Replaces the whole list, so "--accept 4800" also drops the default 9600. A list that does not
// parse leaves the old one in place.
Reader rates(std::vector<int>& out) {
    return [&out](const std::string& v) {
        const auto list = simcore::parseRateList(v);
        if (list)
            out = *list;
        return list.has_value();
    };
}

// Parses into a local first: the optional stays empty on bad input, and an empty one means the
// simulator answers in its normal way.
Reader oneByte(std::optional<std::uint8_t>& out) {
    return [&out](const std::string& v) {
        std::uint8_t b = 0;
        if (!simcore::readOneHexByte(v, b))
            return false;
        out = b;
        return true;
    };
}

// The range is the caller's promise that the value fits T, since the cast does not check; 1 to
// 0xFFFF for an unsigned clock is an example.
template <typename T>
Reader number(long min, long max, T& out) {
    return [min, max, &out](const std::string& v) {
        long n = 0;
        if (!simcore::readNumber(v, min, max, n))
            return false;
        out = static_cast<T>(n);
        return true;
    };
}

// A reader that parses into a T and hands it on.
template <typename T>
Reader parsed(bool (*parse)(const std::string&, T&), std::function<void(T&&)> take) {
    return [parse, take](const std::string& v) {
        // Each use of the option starts from a fresh T, so a second --fault inherits no occurrence
        // or delay from the first.
        T value{};
        if (!parse(v, value))
            return false;
        take(std::move(value));
        return true;
    };
}

// Gives millisecondsInto the shape that parsed() expects. forcedEraseTime is an optional, so the
// value is parsed into a plain duration first and assigned only when it is good.
bool parseErase(const std::string& v, std::chrono::milliseconds& out) {
    return simcore::millisecondsInto(out)(v);
}

bool parseSeed(const std::string& v, std::uint32_t& out) {
    long n = 0;
    // The upper bound is the largest 32-bit value, so the cast below loses nothing.
    if (!simcore::readNumber(v, 0, 0xFFFFFFFFL, n))
        return false;
    out = static_cast<std::uint32_t>(n);
    return true;
}

bool parseNoise(const std::string& v, std::vector<std::uint8_t>& out) {
    const auto bytes = simcore::parseHexBytes(v);
    if (!bytes || bytes->empty())
        return false;
    out = *bytes;
    return true;
}

// The returned options keep references into s. --fault and --block-fault append, so each use adds
// one more fault; the other options overwrite a single setting.
std::vector<simcore::Option> optionTable(Settings& s) {
    radiosim::Options& o = s.options;
    using simcore::flagOption;
    using simcore::valueOption;
    return {
        flagOption({"--verbose", "-v"}, [&s] { s.verbose = true; }),
        flagOption({"--pace"}, [&o] { o.pace = true; }),
        flagOption({"--no-pace"}, [&o] { o.pace = false; }),
        valueOption({"--com"}, number(1, LONG_MAX, s.com)),
        valueOption({"--idle-reset"}, number(0, LONG_MAX, s.idleReset)),
        valueOption({"--program-time"}, simcore::millisecondsInto(o.programTime)),
        valueOption({"--erase-time"}, simcore::millisecondsInto(o.eraseTime)),
        valueOption({"--erase-takes"}, parsed<std::chrono::milliseconds>(
                                           parseErase, [&o](auto&& t) { o.forcedEraseTime = t; })),
        valueOption({"--accept"}, rates(o.acceptedRates)),
        valueOption({"--silent-at"}, rates(o.silentRates)),
        valueOption({"--match-reply"}, oneByte(o.matchReply)),
        valueOption({"--confirm-reply"}, oneByte(o.confirmReply)),
        valueOption({"--zeros"}, number(1, 30, o.zerosToMatch)),
        valueOption({"--garble-seed"},
                    parsed<std::uint32_t>(parseSeed, [&o](auto&& n) { o.garbleSeed = n; })),
        valueOption({"--clock"}, number(1, 0xFFFF, o.inputClock)),
        valueOption({"--noise"}, parsed<std::vector<std::uint8_t>>(
                                     parseNoise, [&o](auto&& b) { o.powerOnNoise = b; })),
        flagOption({"--one-clock"}, [&o] { o.clockTypes = 1; }),
        valueOption({"--fault"}, parsed<radiosim::CommandFault>(
                                     parseFault, [&o](auto&& f) { o.commandFaults.push_back(f); })),
        valueOption({"--block-fault"},
                    parsed<radiosim::BlockFault>(parseBlockFault,
                                                 [&o](auto&& f) { o.blockFaults.push_back(f); })),
    };
}

// Runs on the serving thread. The flush makes each line appear at once even when standard output
// is a pipe or a file, where stdio would hold it back.
void printExchange(const radiosim::Exchange& e) {
    std::printf("%s\n", radiosim::exchangeLine(e).c_str());
    std::fflush(stdout);
}

void powerCycle(radiosim::RadioSim& sim, const char* why) {
    sim.powerCycle();
    std::printf("power cycled (%s): waiting for the bit-rate matching\n", why);
    std::fflush(stdout);
}

// Serves until SIGINT or SIGTERM. A radio left in a later state by a failed or finished write
// answers nothing useful to the next attempt until its power is cycled; after a quiet spell of
// idleReset seconds (0: never), this does what the user would.
void serveUntilStopped(radiosim::RadioSim& sim, long idleReset) {
    std::uint64_t lastBytes = 0;
    auto lastChange = std::chrono::steady_clock::now();
    // Sees traffic only as a change of the byte count between two ticks, so a quiet spell is
    // measured from the tick that noticed the last change and ends up to about 250 ms late. In the
    // Matching phase nothing is done, because a power cycle would lead back to that same phase.
    const auto onTick = [&] {
        const std::uint64_t bytes = sim.counters().bytesReceived;
        const auto now = std::chrono::steady_clock::now();
        if (bytes != lastBytes) {
            lastBytes = bytes;
            lastChange = now;
        } else if (sim.phase() != radiosim::Phase::Matching &&
                   now - lastChange >= std::chrono::seconds(idleReset)) {
            powerCycle(sim, "idle");
            // Starts a new spell; otherwise a phase other than Matching at the next tick would
            // bring another power cycle straight away.
            lastChange = now;
        }
    };
    // With idleReset 0 the tick must be left out, not just run: an elapsed time of at least 0
    // seconds is true at once, and each quiet tick outside Matching would cut the power.
    simcore::waitForStopSignal([&sim] { powerCycle(sim, "SIGUSR1"); },
                               idleReset > 0 ? std::function<void()>(onTick) : nullptr,
                               std::chrono::milliseconds(250));
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    // The library's default is no pacing, which suits tests; here it is on. It is set before the
    // options are parsed so that --no-pace can still turn it off.
    settings.options.pace = true;
    // A returned status means the program ends here with that exit code; an empty one means it
    // goes on to serve.
    if (const auto status =
            simcore::parseOptions("radiosim", kUsage, argc, argv, optionTable(settings)))
        return *status;

    // Has to come before the serving thread exists: a POSIX thread inherits the signal mask of the
    // thread that creates it, so a mask set later would not cover it.
    simcore::blockServeSignals();
    radiosim::RadioSim sim(settings.options);
    if (settings.verbose)
        sim.setExchangeObserver(printExchange);
    if (!simcore::startAndAnnounce("radiosim", sim, settings.com))
        return 1;
    serveUntilStopped(sim, settings.idleReset);
    // Serving ends first, so the block count and the sum printed below belong to the same final
    // state.
    sim.stop();
    const radiosim::Counters c = sim.counters();
    std::printf("radiosim stopped: %llu blocks programmed, user MAT sum %08X\n",
                static_cast<unsigned long long>(c.blocksProgrammed), sim.matSum());
    return 0;
}
