// qt418: the kit's command line. Writes the radio's main-unit firmware and the DSP unit's
// program with the same code as PLV724 and Linkpush, for scripts, service shops and machines
// without a desktop.
#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/Interrupt.h"
#include "cli/Ports.h"
#include "cli/Probe.h"
#include "cli/Tarn.h"
#include "cli/Write.h"
#include "plv724/firmware/DisplayText.h"

namespace {

// Printed on standard output when asked for, and on standard error after a missing or unknown
// command. The list of commands is kept by hand: a new row in kCommands needs its lines here too.
const char kUsage[] =
    "usage: qt418 [--help] [--version] COMMAND [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  ports                     COM1 to COM10: the device each stands for, and\n"
    "                            whether it can be opened (if not, why)\n"
    "  probe [OPTIONS]           connect to the radio's boot program and print\n"
    "                            what its inquiries say; nothing is selected,\n"
    "                            erased or written\n"
    "  write FILE.SFL [OPTIONS]  write the radio's main-unit firmware, as PLV724\n"
    "                            does; several radios at once with one --port each\n"
    "  tarn FILE.out [OPTIONS]   send a program to the radio's DSP unit, as\n"
    "                            Linkpush does\n"
    "\n"
    "'qt418 COMMAND --help' shows the options of a command.\n"
    "\n"
    "exit status: 0 done; 1 the radio or unit did not acknowledge or the line\n"
    "failed; 2 bad usage or a file that cannot be written (nothing sent); 3 written\n"
    "but the radio's sum differs from the file's or never came; 130 cancelled\n"
    "(Ctrl-C; 128 + the signal for SIGTERM and SIGHUP)\n";

struct CommandEntry {
    const char* name;
    int (*run)(const std::vector<std::string>&);
};

// The names are matched whole and with case, so "Write" or "wri" is an unknown command. Each
// function's return value becomes the exit status of the process.
const CommandEntry kCommands[] = {
    {"ports", cli::RunPorts},
    {"probe", cli::RunProbe},
    {"write", cli::RunWrite},
    {"tarn", cli::RunTarn},
};

}  // namespace

int main(int argc, char** argv) {
    // Comes before anything that may open a file: on POSIX a new descriptor takes the lowest free
    // number, so with a standard stream closed, a file or port could take its place and receive
    // printed text.
    cli::OpenClosedStandardStreams();
    // The radio code's reply timer and the Tarn transfer's timers need an event loop; no window.
    QCoreApplication app(argc, argv);
    cli::InstallInterruptHandler();

    // Copied after QCoreApplication is built, since it may take Qt's own options out of argc and
    // argv.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return cli::kExitUsage;
    }
    const std::string command = args.front();
    // The command sees only what follows its name: "write a.SFL --port COM3" runs RunWrite with
    // three arguments.
    args.erase(args.begin());
    // Only the first word is compared, so "probe --help" passes this test and reaches RunProbe
    // with its "--help".
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return cli::kExitOk;
    }
    if (command == "--version" || command == "-V") {
        std::printf("qt418 %s\n", QT418_VERSION);
        return cli::kExitOk;
    }
    for (const CommandEntry& entry : kCommands) {
        if (command == entry.name)
            return entry.run(args);
    }
    std::fprintf(stderr, "qt418: unknown command \"%s\"\n\n%s",
                 firmware::EscapeControls(command).c_str(), kUsage);
    return cli::kExitUsage;
}
