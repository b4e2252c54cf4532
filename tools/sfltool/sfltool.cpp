// sfltool: shows what the updater will make of an SFL file, writes its image, and turns
// plain files into scrambled ones and back.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plv724/firmware/DisplayText.h"
#include "plv724/firmware/Errors.h"
#include "plv724/firmware/KeyTable.h"
#include "plv724/firmware/RegularFile.h"
#include "plv724/firmware/SflFile.h"
#include "plv724/firmware/SflLines.h"
#include "plv724/firmware/U_Decrypt.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Runs one of four commands on an SFL file: Run finds the command in a table, ParseArgs turns the
// rest into Args, and the command's function does the work. The info and image commands go through
// Build, which wraps the updater's own image builder; scramble and unscramble work line by line,
// with one key position running from the marker line to the last. Failures travel as BadUsage or
// BadFile exceptions up to main, which prints them and picks the exit status. Output for a file is
// built whole in memory and goes to WriteOutput only after the checks have passed.
constexpr int kExitOk = 0;
// Also the status for any other standard exception that reaches main.
constexpr int kExitBadFile = 1;
constexpr int kExitBadUsage = 2;

constexpr std::string_view kLineEnd = "\r\n";  // the updater's files are Windows text

constexpr std::string_view kMainHelp =
    "usage: sfltool [--key KEYFILE] COMMAND [ARGS]\n"
    "\n"
    "Prepares and checks SFL firmware files for the QT-418 updater.\n"
    "\n"
    "commands:\n"
    "  info FILE                                   what the updater reads from FILE\n"
    "  image FILE -o OUT                           write the 0x60000-byte firmware image\n"
    "  scramble IN -o OUT [--preamble TEXTFILE]    write the scrambled form of a plain file\n"
    "  unscramble IN -o OUT                        write the plain form of a scrambled file\n"
    "\n"
    "Scrambled files are read and written with the key table of KEYFILE. Without --key the\n"
    "updater's own lookup applies: PLV724.key in the current folder, then in\n"
    "$XDG_CONFIG_HOME/PLV724 (~/.config/PLV724; %APPDATA%\\PLV724 on Windows), else the\n"
    "built-in table. --key may also follow the command.\n"
    "\n"
    "'sfltool COMMAND --help' tells more. Exit status: 0 success, 1 bad file, 2 bad usage.\n";

constexpr std::string_view kInfoHelp =
    "usage: sfltool info FILE\n"
    "\n"
    "Shows the preamble, whether the file is plain or scrambled, the number of data records\n"
    "and data bytes, the lowest and highest address, the highest block index that the write\n"
    "programs, the display checksum line and the PC checksum text; for a scrambled file, the\n"
    "key table it was read with.\n";

constexpr std::string_view kImageHelp =
    "usage: sfltool image FILE -o OUT\n"
    "\n"
    "Writes the firmware image of FILE (0x60000 bytes, 0xFF where no record writes) to OUT;\n"
    "'-o -' writes it to standard output.\n";

constexpr std::string_view kScrambleHelp =
    "usage: sfltool scramble IN -o OUT [--preamble TEXTFILE]\n"
    "\n"
    "IN is a plain SFL file or a plain S-record file that begins with its S0 record. OUT gets\n"
    "the preamble (IN's own, or every line of TEXTFILE), the marker line \"VS\" and every line\n"
    "from the S0 record on, scrambled from key position 0 with the key table in use (see\n"
    "'sfltool --help'). Lines end in CR LF.\n"
    "Refuses a line whose scrambled form would hold 0x0A, 0x0D or 0x1A or would begin with\n"
    "\"VS\"; S-record text never does.\n";

constexpr std::string_view kUnscrambleHelp =
    "usage: sfltool unscramble IN -o OUT\n"
    "\n"
    "Writes the plain form of IN: the preamble as it is, then every line from the marker on\n"
    "descrambled from key position 0 with the key table in use (a plain IN is copied).\n"
    "Lines end in CR LF. Refuses a file that the table does not descramble into S-records.\n";

// Thrown for a command line that cannot be carried out. It does not derive from std::exception, so
// main needs a handler of its own for it, which adds the hint to --help.
struct BadUsage {
    std::string message;
};

// One line for standard error: "FILE:LINE: message" or "FILE: message".
struct BadFile {
    // Left empty when the message already names the file, so that main does not print the name
    // twice.
    std::string file;
    // Counted from 1; 0 means that no line applies and none is printed.
    std::size_t line = 0;
    std::string message;
};

struct Args {
    std::string input;
    // "-" stands for standard output; see WriteOutput.
    std::optional<std::string> output;
    std::optional<std::string> preamble;
    // Empty means the updater's own lookup decides.
    std::optional<std::string> key;
    bool help = false;
};

// Expects argc and argv to start after the command's name. Options and the input file may come in
// any order, and a repeated option keeps its last value. The key passed in is the one given before
// the command; a --key found here replaces it.
Args ParseArgs(const std::string& command, int argc, char** argv, bool takesOutput,
               bool takesPreamble, std::optional<std::string> key) {
    Args args;
    args.key = std::move(key);
    bool haveInput = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i past the value, so the loop does not take it for an argument. The value is not
        // inspected, which is what lets "-o -" through.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw BadUsage{command + ": " + arg + " needs a value"};
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            args.help = true;
        } else if (takesOutput && arg == "-o") {
            args.output = value();
        } else if (takesPreamble && arg == "--preamble") {
            args.preamble = value();
        } else if (arg == "--key") {
            args.key = value();
        } else if (arg.size() > 1 && arg[0] == '-') {
            // An option that exists but does not belong to this command also ends here, such as -o
            // with info. A lone "-" does not: with a length of 1 it falls through and is taken as
            // the input name.
            throw BadUsage{command + ": unknown option " + arg};
        } else if (!haveInput) {
            args.input = arg;
            haveInput = true;
        } else {
            throw BadUsage{command + ": unexpected argument " + arg};
        }
    }
    // Comes before the checks for missing arguments, so that "sfltool image --help" works without
    // a file.
    if (args.help)
        return args;
    if (!haveInput)
        throw BadUsage{command + ": missing FILE"};
    if (takesOutput && !args.output)
        throw BadUsage{command + ": missing -o OUT"};
    return args;
}

// The whole of a regular file of at most the size of an SFL file.
std::string ReadWholeFile(const std::string& name) {
    firmware::OpenedFile opened = firmware::OpenRegularFile(name);
    if (!opened.file)
        throw BadFile{name, 0, "cannot open: " + opened.Reason()};
    const auto tooLarge = [&] {
        return BadFile{name, 0,
                       "larger than 16 MiB: no SFL file (a whole firmware image as S-records is "
                       "under 1.5 MiB)"};
    };
    // Turns a large file away before any of it is read. The check in the loop is still needed,
    // since the file can grow after it was opened.
    if (opened.size > firmware::kMaxSflFileBytes)
        throw tooLarge();
    std::FILE* f = opened.file.get();
    std::string text;
    char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        text.append(chunk, got);
        if (text.size() > firmware::kMaxSflFileBytes)
            throw tooLarge();
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells a complete
    // text from a cut one.
    if (std::ferror(f) != 0)
        throw BadFile{name, 0, std::string("cannot read: ") + std::strerror(errno)};
    return text;
}

// An errno of 0 means that no call left a cause, and strerror would then describe it as a success.
std::string SystemError(int error) {
    return error != 0 ? std::strerror(error) : "unknown error";
}

#ifdef _WIN32
// System messages usually end in a full stop and a line break; both are stripped so that the text
// fits into a one-line error. If FormatMessageA finds no text, n is 0 and the bare number is
// given.
std::string WindowsError(DWORD error) {
    char text[512] = {};
    // IGNORE_INSERTS keeps placeholders such as %1 as text; without it the call would look for
    // arguments that are not passed.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, text, sizeof text, nullptr);
    std::string message(text, n);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : message;
}
#endif

// A file in the target's folder that takes the output until it is complete; removed unless
// it was renamed over the target.
class TempOutput {
public:
    // The file is made in the target's own folder because a rename can replace the target in one
    // step only within a file system. If the constructor throws, the destructor does not run, so
    // each failure path cleans up by itself.
    explicit TempOutput(const std::string& target) : target_(target) {
        const std::filesystem::path folder = std::filesystem::path(target).parent_path();
        // A bare name such as "out.bin" has an empty parent path, which stands for the current
        // folder.
        const std::string dir = folder.empty() ? std::string(".") : folder.string();
#ifdef _WIN32
        char name[MAX_PATH + 1] = {};
        // With 0 as its number the call picks a free name and also creates the file, so the file
        // has to be removed if it cannot be opened afterwards.
        if (GetTempFileNameA(dir.c_str(), "sfl", 0, name) == 0)
            throw BadFile{target, 0,
                          "cannot create a file beside it: " + WindowsError(GetLastError())};
        path_ = name;
        file_ = std::fopen(path_.c_str(), "wb");
        if (file_ == nullptr) {
            // Saved first, because remove may change errno.
            const int error = errno;
            std::remove(path_.c_str());
            throw BadFile{target, 0, "cannot create a file beside it: " + SystemError(error)};
        }
#else
        // mkstemp writes the chosen name over the X characters in place, so the string has to be
        // writable and holds the real path afterwards.
        std::string pattern = dir + "/.sfltool-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            throw BadFile{target, 0, "cannot create a file beside it: " + SystemError(errno)};
        path_ = pattern;
        // The permissions a new file would get, or those of the file replaced.
        struct stat old {};
        // mkstemp makes the file accessible to its owner alone; without a new mode the finished
        // output would stay that way after the rename.
        mode_t mode = 0;
        if (::stat(target.c_str(), &old) == 0) {
            // The mask keeps the permission bits and drops the file type, which st_mode also
            // holds.
            mode = old.st_mode & 07777;
        } else {
            // The process mask can be read only by setting it, so it is set to 0 and put back at
            // once. A mask of 022 gives 0666 & ~022 = 0644.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        ::fchmod(fd, mode);
        // From here on file_ owns the descriptor and fclose closes it. If fdopen fails, ownership
        // has not passed on and fd is closed by hand.
        file_ = ::fdopen(fd, "wb");
        if (file_ == nullptr) {
            const int error = errno;
            ::close(fd);
            ::unlink(path_.c_str());
            throw BadFile{target, 0, "cannot create a file beside it: " + SystemError(error)};
        }
#endif
    }
    // A copy would close the same stream and remove the same file a second time.
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;
    // Does nothing after a successful Commit, which has cleared both members. After a failure it
    // closes what is still open and deletes the partial file, leaving the target untouched.
    ~TempOutput() {
        if (file_ != nullptr)
            std::fclose(file_);
        if (!path_.empty())
            std::remove(path_.c_str());
    }

    // Writes everything, flushes it to the disk and puts it in the target's place.
    void Commit(std::string_view bytes) {
        // Cleared so that a value other than 0 afterwards comes from the calls below and not from
        // earlier work.
        errno = 0;
        bool written = std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size() &&
                       std::fflush(file_) == 0;
        // Taken before the sync, whose own errno could hide the first cause; the sync's value is
        // used only when this one is 0.
        int error = errno;
#ifdef _WIN32
        written = written && _commit(_fileno(file_)) == 0;
#else
        // The data has to be on the disk before the rename; otherwise a crash could leave the
        // target's name on a file whose content never arrived.
        written = written && ::fsync(fileno(file_)) == 0;
#endif
        if (error == 0)
            error = errno;
        // Closes even after a failed write, and its result counts too, since closing can report an
        // error as well. The pointer is cleared at once so that the destructor does not close the
        // stream again.
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!written || !closed)
            throw BadFile{target_, 0, "cannot write: " + SystemError(error)};
#ifdef _WIN32
        // Windows does not rename over an existing file by default, hence the REPLACE_EXISTING
        // flag.
        if (!MoveFileExA(path_.c_str(), target_.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            throw BadFile{target_, 0, "cannot replace: " + WindowsError(GetLastError())};
#else
        // On POSIX the rename replaces the target in one step: another program sees the old file
        // or the new one, not a mixture.
        if (::rename(path_.c_str(), target_.c_str()) != 0)
            throw BadFile{target_, 0, "cannot replace: " + SystemError(errno)};
#endif
        // Reached only after the rename. When a throw above skips it, path_ still names the
        // temporary file and the destructor removes it.
        path_.clear();
    }

private:
    std::string target_;
    std::string path_;
    std::FILE* file_ = nullptr;
};

// The output appears whole or not at all: a failed run leaves the target as it was, also
// when it is the input itself.
void WriteOutput(const std::string& name, std::string_view bytes) {
    if (name == "-") {
#ifdef _WIN32
        // In text mode Windows would write each 0x0A as CR LF, which would shift the bytes of a
        // binary image.
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
            std::fflush(stdout) != 0) {
            throw BadFile{"(standard output)", 0, "cannot write"};
        }
        return;
    }
    // The temporary object lives until the end of this statement, so its clean-up also runs when
    // Commit throws.
    TempOutput(name).Commit(bytes);
}

// Nine characters hold eight digits and the terminator: 0x5FFFF becomes "0005FFFF".
std::string Hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

// The key table in use: the named key file, else the updater's lookup from the current folder.
firmware::KeySource KeyFor(const Args& args) {
    // A key file named by the user has to load; there is no fallback to the lookup, which could
    // quietly pick another table.
    if (args.key) {
        try {
            return firmware::KeySourceFromFile(*args.key);
        } catch (const firmware::EKeyTableError& e) {
            throw BadFile{"", 0, e.what()};  // the text names the key file
        }
    }
    // The error_code form does not throw when the current folder cannot be determined; "." then
    // takes its place.
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    return firmware::FindKeyTable(ec ? std::string(".") : here.string());
}

// Builds with the errors turned into "FILE:LINE: message".
firmware::FirmwareImage Build(const std::string& file, const firmware::KeySource& key,
                              firmware::SflStats& stats) {
    // Each build starts at key position 0, as the scrambled form does; the end position is not
    // used.
    int keyPos = 0;
    try {
        return firmware::BuildFirmwareImage(file, keyPos, key, &stats);
    } catch (const firmware::EInOutError& e) {
        throw BadFile{"", 0, e.what()};  // the text names the file
    } catch (const firmware::EConvertError& e) {
        // This error's text names no place. The stats are filled in during the build, so after the
        // throw lineNumber still tells how far it got.
        throw BadFile{file, stats.lineNumber, e.what()};
    } catch (const firmware::ERecordError& e) {
        throw BadFile{"", 0, e.what()};  // the text names the file and the line
    } catch (const firmware::EFirmwareError& e) {
        // Without a marker line the failure concerns the file as a whole, so no line is named.
        throw BadFile{file, stats.markerLine != 0 ? stats.lineNumber : 0, e.what()};
    }
}

// Collects everything before it prints, so a file that fails to build gives an error and no half
// report. The key table is looked up for a plain file too, but is shown only for a scrambled one.
int Info(const Args& args) {
    firmware::Preamble preamble;
    try {
        preamble = firmware::ReadPreamble(args.input);
    } catch (const firmware::EInOutError& e) {
        throw BadFile{"", 0, e.what()};
    }
    const firmware::KeySource key = KeyFor(args);
    firmware::SflStats stats;
    const firmware::FirmwareImage image = Build(args.input, key, stats);

    std::string out;
    out += "File:                " + firmware::EscapeControls(args.input) + "\n";
    out += std::string("Form:                ") + (stats.scrambled ? "scrambled" : "plain") + "\n";
    if (stats.scrambled) {
        out += "Key table:           " +
               (key.file.empty() ? std::string("built-in") : firmware::EscapeControls(key.file)) +
               "\n";
    }
    out += "Preamble:            " + std::to_string(preamble.lines.size()) + " line(s)\n";
    for (const std::string& line : preamble.lines)
        out += "  | " + firmware::EscapeControls(line) + "\n";
    out += "Marker line:         " + std::to_string(stats.markerLine) + "\n";
    out += "Data records:        " + std::to_string(stats.dataRecords) + "\n";
    out += "Data bytes:          " + std::to_string(stats.dataBytes) + "\n";
    if (stats.dataBytes > 0) {
        out += "Lowest address:      " + Hex8(stats.lowestAddress) + "\n";
        out += "Highest address:     " + Hex8(stats.highestAddress) + "\n";
    } else {
        out += "Lowest address:      (no data)\nHighest address:     (no data)\n";
    }
    out += "Highest block index: " + std::to_string(image.highestBlock);
    // The image's own figure is the one reported; the figure from the records is added only where
    // the two differ, so the reader can see that the image reaches another block than its records
    // do.
    if (image.highestBlock != stats.lastRecordBlock) {
        out += " (the records alone give " + std::to_string(stats.lastRecordBlock) + ")";
    }
    out += "\n";
    out += firmware::FormatDisplayChecksum(image.imageSum) + "\n";
    std::string pc = firmware::FormatPcChecksum(image.imageSum);
    // Each pass removes one CR until find reports none. The LFs stay and give the text its lines
    // on the console.
    for (std::size_t at; (at = pc.find('\r')) != std::string::npos;)
        pc.erase(at, 1);
    out += pc + "\n";
    std::cout << out << std::flush;
    // The updater refuses such a file at selection and at WRITE; the same words here.
    if (const std::string refusal = firmware::WriteRefusal(args.input, stats); !refusal.empty()) {
        throw BadFile{"", 0, refusal};
    }
    return kExitOk;
}

// The refusal check stands before WriteOutput, so a refused file neither creates nor replaces OUT.
int Image(const Args& args) {
    firmware::SflStats stats;
    const firmware::FirmwareImage image = Build(args.input, KeyFor(args), stats);
    // An image of erased flash that the updater would refuse to write is no image to give out.
    if (const std::string refusal = firmware::WriteRefusal(args.input, stats); !refusal.empty()) {
        throw BadFile{"", 0, refusal};
    }
    // Only a view of the image's bytes, with no copy made; image has to stay alive until the write
    // returns, as it does here.
    WriteOutput(*args.output, std::string_view(reinterpret_cast<const char*>(image.bytes.data()),
                                               image.bytes.size()));
    return kExitOk;
}

// Looks at the first two characters alone: "S0" opens the records of a plain file, "VS" those of a
// scrambled one. Shorter lines are never markers.
bool IsMarker(std::string_view line) {
    return line.size() >= 2 &&
           ((line[0] == 'S' && line[1] == '0') || (line[0] == 'V' && line[1] == 'S'));
}

// Returns an index from 0, or lines.size() when there is no marker. Callers have to test for that
// before they index, and add 1 for a line number in a message.
std::size_t FindMarker(const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (IsMarker(lines[i]))
            return i;
    }
    return lines.size();
}

// A byte that would end the line or the text when the output is read back.
std::optional<unsigned char> LineBreakingByte(std::string_view line) {
    for (const char c : line) {
        const auto b = static_cast<unsigned char>(c);
        // 0x0A and 0x0D end a line; 0x1A is the old end-of-text character, at which Windows text
        // mode stops reading.
        if (b == 0x0A || b == 0x0D || b == 0x1A)
            return b;
    }
    return std::nullopt;
}

// Five characters hold "0x", two digits and the terminator: 10 becomes "0x0A".
std::string ByteName(unsigned char b) {
    char text[5];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

int Scramble(const Args& args) {
    const firmware::KeySource key = KeyFor(args);
    // Has to stop here, because nothing later in this function would notice a wrong table: the
    // lines would be scrambled with whatever key.table holds.
    if (!key.error.empty())
        throw BadFile{"", 0, key.error};
    const std::vector<std::string> lines = firmware::SplitSflLines(ReadWholeFile(args.input));
    const std::size_t marker = FindMarker(lines);
    if (marker == lines.size()) {
        throw BadFile{args.input, 0,
                      "no line begins with \"S0\"; a plain file needs its S0 record"};
    }
    // FindMarker stops at either kind of marker; a V in first place can only be "VS". Scrambling
    // such a file again would bury its marker.
    if (lines[marker][0] == 'V') {
        throw BadFile{args.input, marker + 1, "the file is already scrambled"};
    }

    // Everything before the marker; empty when the marker is the first line.
    std::vector<std::string> preamble(lines.begin(),
                                      lines.begin() + static_cast<std::ptrdiff_t>(marker));
    // TEXTFILE replaces the input's own preamble completely; the two are not joined.
    if (args.preamble) {
        preamble = firmware::SplitSflLines(ReadWholeFile(*args.preamble));
        const std::size_t early = FindMarker(preamble);
        if (early != preamble.size()) {
            throw BadFile{
                *args.preamble, early + 1,
                "a preamble line must not begin with \"S0\" or \"VS\": it would end the preamble"};
        }
    }

    std::string out;
    for (const std::string& line : preamble)
        (out += line) += kLineEnd;
    // Declared outside the loop because the position runs on from line to line; starting again at
    // 0 for each line would not match what Unscramble reads.
    int keyPos = 0;
    for (std::size_t i = marker; i < lines.size(); ++i) {
        const std::string& plain = lines[i];
        // The marker's own two characters are not scrambled but replaced, and the key starts with
        // the third: "S0" followed by "0600" becomes "VS" followed by the scrambled "0600".
        const std::string scrambled =
            i == marker ? "VS" + firmware::ScrambleText(std::string_view(plain).substr(2), keyPos,
                                                        key.table)
                        : firmware::ScrambleText(plain, keyPos, key.table);
        if (const auto b = LineBreakingByte(scrambled)) {
            throw BadFile{args.input, i + 1,
                          "the scrambled form of this line would hold the byte " + ByteName(*b) +
                              ", which breaks the line; only S-record text can be scrambled"};
        }
        // The marker line is exempt, since it has to begin with "VS".
        if (i != marker && scrambled.size() >= 2 && scrambled[0] == 'V' && scrambled[1] == 'S') {
            throw BadFile{
                args.input, i + 1,
                "the scrambled form of this line would begin with \"VS\" and read back as \"S0\""};
        }
        (out += scrambled) += kLineEnd;
    }
    // Reached only when every line has passed both checks, so a refused line leaves an existing
    // OUT as it was.
    WriteOutput(*args.output, out);
    return kExitOk;
}

int Unscramble(const Args& args) {
    const std::vector<std::string> lines = firmware::SplitSflLines(ReadWholeFile(args.input));
    const std::size_t marker = FindMarker(lines);
    if (marker == lines.size()) {
        throw BadFile{args.input, 0, "no line begins with \"S0\" or \"VS\": no marker line"};
    }
    const bool scrambled = lines[marker][0] == 'V';
    // A plain file is only copied, so no key table is looked up and a faulty key file cannot stop
    // the copy.
    const firmware::KeySource key = scrambled ? KeyFor(args) : firmware::KeySource{};
    if (scrambled) {
        // Noise from another table than the file's must not pass for the plain form; the
        // updater's own judgement decides. A bad field is no reason not to show the text.
        firmware::SflStats stats;
        // Kept apart from keyPos below: the trial build uses up its own position, and the real
        // pass has to start again at 0.
        int checkPos = 0;
        try {
            // Run only for the exceptions it may throw; the image itself is dropped. The handler
            // for a wrong table ends the command, while the two empty ones let the text be written
            // despite bad records.
            firmware::BuildFirmwareImage(args.input, checkPos, key, &stats);
        } catch (const firmware::EKeyTableError& e) {
            throw BadFile{args.input, stats.lineNumber, e.what()};
        } catch (const firmware::EFirmwareError&) {
        } catch (const firmware::EConvertError&) {
        } catch (const firmware::EInOutError& e) {
            throw BadFile{"", 0, e.what()};
        }
    }
    std::string out;
    for (std::size_t i = 0; i < marker; ++i)
        (out += lines[i]) += kLineEnd;
    int keyPos = 0;
    for (std::size_t i = marker; i < lines.size(); ++i) {
        // The whole line goes in, marker included, unlike in Scramble, where the first two
        // characters are handled outside the call.
        const std::string plain =
            scrambled ? firmware::DescrambleLine(lines[i], keyPos, key.table) : lines[i];
        if (const auto b = LineBreakingByte(plain)) {
            throw BadFile{args.input, i + 1,
                          "this line descrambles to text holding the byte " + ByteName(*b) +
                              ", which would break the line"};
        }
        (out += plain) += kLineEnd;
    }
    WriteOutput(*args.output, out);
    return kExitOk;
}

// Finds the command and hands over the rest; --key is accepted here only as the very first
// argument, while later ones are left to ParseArgs.
int Run(int argc, char** argv) {
    std::optional<std::string> key;
    if (argc >= 2 && std::string_view(argv[1]) == "--key") {
        if (argc < 3)
            throw BadUsage{"--key needs a value"};
        key = argv[2];
        // Shifts the arguments so that the command is argv[1] again: "sfltool --key K info F" goes
        // from five arguments to three. argv[0] then holds K, but it is not read.
        argc -= 2;
        argv += 2;
    }
    if (argc < 2)
        throw BadUsage{"missing COMMAND"};
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kMainHelp;
        return kExitOk;
    }
    struct Command {
        const char* name;
        std::string_view help;
        // Makes -o both accepted and required.
        bool takesOutput;
        // Makes --preamble accepted; it stays optional.
        bool takesPreamble;
        int (*run)(const Args&);
    };
    static const Command kCommands[] = {
        {"info", kInfoHelp, false, false, Info},
        {"image", kImageHelp, true, false, Image},
        {"scramble", kScrambleHelp, true, true, Scramble},
        {"unscramble", kUnscrambleHelp, true, false, Unscramble},
    };
    for (const Command& c : kCommands) {
        if (command != c.name)
            continue;
        // Drops the program and the command name, so that ParseArgs sees only what follows.
        const Args args =
            ParseArgs(command, argc - 2, argv + 2, c.takesOutput, c.takesPreamble, key);
        if (args.help) {
            std::cout << c.help;
            return kExitOk;
        }
        return c.run(args);
    }
    // Reached only when no name in the table matched, since a match returns from inside the loop.
    throw BadUsage{"unknown command " + command};
}

}  // namespace

// The single place where errors become text and an exit status. Names and messages pass through
// EscapeControls first, because they can carry control characters from the command line or from a
// file.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const BadUsage& e) {
        std::cerr << "sfltool: " << firmware::EscapeControls(e.message)
                  << " (see sfltool --help)\n";
        return kExitBadUsage;
    } catch (const BadFile& e) {
        std::cerr << "sfltool: ";
        if (!e.file.empty()) {
            std::cerr << firmware::EscapeControls(e.file);
            if (e.line != 0)
                std::cerr << ':' << e.line;
            std::cerr << ": ";
        }
        std::cerr << firmware::EscapeControls(e.message) << '\n';
        return kExitBadFile;
    } catch (const std::exception& e) {
        // Takes what the commands did not translate, such as a failed allocation, so that the
        // program still ends with a message and a status.
        std::cerr << "sfltool: " << firmware::EscapeControls(e.what()) << '\n';
        return kExitBadFile;
    }
}
