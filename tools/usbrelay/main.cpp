// usbrelay: a USB serial adapter with a latency timer between a program and a simulated
// device, to see what a slow adapter costs a transfer.
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/simcore/CliSupport.h"
#include "tools/simcore/Options.h"
#include "tools/usbrelay/UsbRelay.h"

namespace {

// The 62 and the 16 repeat Options::packetBytes and the latency set in main(), so a change to
// either must be made here as well.
const char kUsage[] =
    "usage: usbrelay --device PATH [options]\n"
    "  --device PATH   the simulated device's port (radiosim's or tarnsim's pseudo-terminal)\n"
    "  --latency MS    hold bytes towards the program until MS after the first of a batch,\n"
    "                  or until a USB packet (62 bytes) is full, as an FTDI chip does\n"
    "                  (default 16, the chip's own default; 0 = pass at once)\n"
    "  --rate BYTES    at most BYTES a second through the adapter each way (default: none)\n"
    "  --com N         COM port number to print the mapping for (default 1)\n"
    "Prints the program's pseudo-terminal; stops at SIGINT or SIGTERM.\n";

}  // namespace

// Exits with 2 when no device is named, 1 when the relay does not start and 0 after a normal stop;
// parseOptions() can also end the run with a status of its own.
int main(int argc, char** argv) {
    usbrelay::Options options;
    // Options itself defaults to 0, which holds nothing back, so the tool's default is set before
    // the options are parsed.
    options.latency = std::chrono::milliseconds(16);
    long com = 1;
    const std::vector<simcore::Option> table{
        simcore::valueOption({"--device"},
                             [&](const std::string& v) {
                                 options.device = v;
                                 return !v.empty();
                             }),
        simcore::valueOption({"--latency"},
                             [&](const std::string& v) {
                                 long ms = 0;
                                 // Read into a local first, so options.latency changes only once
                                 // the number has been accepted.
                                 if (!simcore::readNumber(v, 0, 255, ms))
                                     return false;
                                 options.latency = std::chrono::milliseconds(ms);
                                 return true;
                             }),
        simcore::valueOption({"--rate"},
                             [&](const std::string& v) {
                                 // The lower bound is 1 because 0 in rateCeiling means no ceiling;
                                 // leaving the option out gives that.
                                 return simcore::readNumber(v, 1, LONG_MAX, options.rateCeiling);
                             }),
        simcore::valueOption(
            {"--com"},
            [&](const std::string& v) { return simcore::readNumber(v, 0, LONG_MAX, com); }),
    };
    if (const auto status = simcore::parseOptions("usbrelay", kUsage, argc, argv, table))
        return *status;
    if (options.device.empty()) {
        std::fprintf(stderr, "usbrelay: --device is required\n%s", kUsage);
        return 2;
    }

    // Comes before the relay starts its thread, because a new thread inherits the signal mask of
    // the one that creates it.
    simcore::blockServeSignals();
    usbrelay::UsbRelay relay(options);
    if (!simcore::startAndAnnounce("usbrelay", relay, com))
        return 1;
    simcore::waitForStopSignal([] {});
    // Stopped explicitly, ahead of the destructor, so the thread has been joined and the two
    // counts printed below are final.
    relay.stop();
    std::printf("usbrelay stopped: %llu bytes to the device, %llu to the program\n",
                static_cast<unsigned long long>(relay.toDevice()),
                static_cast<unsigned long long>(relay.toProgram()));
    return 0;
}
