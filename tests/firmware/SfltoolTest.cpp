// sfltool run as a process: exit statuses, one-line errors, and images that agree.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "plv724/firmware/SflFile.h"
#include "plv724/firmware/SflLines.h"
#include "plv724/firmware/U_Decrypt.h"
#include "tests/firmware/SflTestFiles.h"

namespace {

using fwtest::EndS9;
using fwtest::Header;
using fwtest::S1;
using fwtest::S2;
using fwtest::Text;

// `status` is -1 when the shell did not exit normally, so such a run matches none of the expected
// statuses.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// GoogleTest makes a new fixture object for each test, so each starts with a folder of its own and
// the files of SetUp, and may overwrite them without touching another test. The tool runs as a
// separate process; what it writes is compared with what the library gives in this process.
class Sfltool : public ::testing::Test {
protected:
    void SetUp() override {
        good_ = Text({"KP207 V0102", "Firmware for the main unit", Header(), S2(0x100, {1, 2, 3}), S1(0x40, {9}), EndS9()});
        dir_.Write("good.SFL", good_);
        dir_.Write("bad.SFL", Text({"notes", Header(), "S1G5000000", EndS9()}));
        // The second record starts on 0x5FFFF, so its first byte still fits and its second, at
        // 0x60000, is the one refused.
        dir_.Write("range.SFL", Text({Header(), S1(0, {1}), S2(0x5FFFF, {1, 2}), EndS9()}));
        dir_.Write("nomarker.SFL", Text({"notes only"}));
        dir_.Write("nodata.SFL", Text({"notes", Header(), EndS9()}));
        // Changes the last checksum digit to another hexadecimal digit, here F1 to F0: the record
        // still parses and only its sum is wrong.
        std::string wrongSum = S2(0x100, {1, 2, 3});
        wrongSum.back() = wrongSum.back() == '0' ? '1' : '0';
        dir_.Write("checksum.SFL", Text({"notes", Header(), wrongSum, EndS9()}));
        dir_.Write("cut.SFL", Text({"notes", Header(), S2(0x100, {1, 2, 3})}));
        // Count 04 is three address bytes and the checksum, with no data between. The checksums
        // hold (FB is the complement of 04, FA that of 04 + 01), so the lack of data is the only
        // thing to refuse.
        dir_.Write("nobytes.SFL",
                   Text({"notes", Header(), "S204000000FB", "S204000100FA", EndS9()}));
        std::vector<std::string> lines = firmware::SplitSflLines(fwtest::Scrambled(
            Text({"notes", Header(), S2(0, {1, 2, 3}), S2(3, {4, 5}), S2(5, {6}), EndS9()})));
        lines.erase(lines.begin() + 3);  // a record line lost
        std::string damaged;
        for (const std::string& line : lines)
            damaged += line + "\r\n";
        dir_.Write("damaged.SFL", damaged);
        // Nothing ever opens this FIFO for writing, so a tool that opened it for a plain blocking
        // read would wait until the time-out.
        fwtest::MakeFifo(dir_.Path("fifo.SFL"));
        // Grown to 17 MiB by its size alone, just past the 16 MiB the tool accepts, without
        // writing that much content.
        std::filesystem::resize_file(dir_.Write("huge.SFL", "notes\r\n"), 17u * 1024 * 1024);
    }

    // Arguments are written with {} for the fixture folder.
    // `shell` runs before the tool in the same shell (limits for it to inherit).
    ToolRun Tool(std::string args, const std::string& shell = "") {
        // The folder path ends in a separator, so "{}good.SFL" becomes the full path of good.SFL.
        // The loop ends because the path put in holds no "{}" itself.
        for (std::size_t at; (at = args.find("{}")) != std::string::npos;) args.replace(at, 2, dir_.Path(""));
        // Run in the fixture folder, with a configuration folder of the test's own: a key file
        // of the person running the tests must not count.
        const std::string command = "cd '" + dir_.Path("") + "' && " + shell + "XDG_CONFIG_HOME='" +
                                    dir_.Path("config") + "' " + "timeout 120 " +
                                    std::string(SFLTOOL_PATH) + " " + args + " >'" +
                                    dir_.Path("out") + "' 2>'" + dir_.Path("err") + "'";
        ToolRun run;
        // The shell passes on the status of the last command: the tool's own, or 124 from
        // `timeout`. Both capture files are made anew by each run, so a test must copy what it
        // needs before the next one; ToolRun holds such a copy.
        const int raw = std::system(command.c_str());
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.out = dir_.ReadBack("out");
        run.err = dir_.ReadBack("err");
        return run;
    }

    // The fixture folder as the tool's current folder names it.
    std::string Folder() const {
        // Path("") ends in a separator, while the tool's messages name the folder without one.
        std::string folder = dir_.Path("");
        if (!folder.empty() && folder.back() == '/') folder.pop_back();
        return folder;
    }

    // Builds the image with the library in this process, as the value to compare the tool's output
    // with. The key position starts at 0 for each file.
    std::vector<std::uint8_t> ImageOf(const std::string& name) {
        int keyPos = 0;
        return firmware::BuildFirmwareImage(dir_.Path(name), keyPos).bytes;
    }

    fwtest::TempDir dir_;
    std::string good_;
};

// In these cases status 2 stands for a wrong command line and status 1 for an input that is
// refused.
struct UsageCase {
    const char* name;
    const char* args;
    int status;
    const char* err;  // a part of standard error; "" when it must be empty
};

TEST_F(Sfltool, ExitStatusesAndOneLineErrors) {
    const std::vector<UsageCase> cases = {
        {"NoCommand", "", 2, "sfltool: missing COMMAND"},
        {"UnknownCommand", "frobnicate", 2, "unknown command frobnicate"},
        {"ImageWithoutOutput", "image {}good.SFL", 2, "missing -o OUT"},
        {"OutputWithoutValue", "image {}good.SFL -o", 2, "-o needs a value"},
        {"UnknownOption", "info --fast {}good.SFL", 2, "unknown option --fast"},
        {"TwoFiles", "info {}good.SFL {}bad.SFL", 2, "unexpected argument"},
        {"MainHelp", "--help", 0, ""},
        {"InfoHelp", "info --help", 0, ""},
        {"ImageHelp", "image --help", 0, ""},
        {"ScrambleHelp", "scramble --help", 0, ""},
        {"UnscrambleHelp", "unscramble --help", 0, ""},
        {"KeyWithoutValue", "info {}good.SFL --key", 2, "--key needs a value"},
        {"LeadingKeyWithoutValue", "--key", 2, "--key needs a value"},
        {"MissingFile", "info {}absent.SFL", 1, "absent.SFL"},
        {"BadField", "info {}bad.SFL", 1, "bad.SFL:3: '$G5' is not a valid integer value"},
        {"OutsideImage", "image {}range.SFL -o {}x.bin", 1,
         "range.SFL:3: Line 3: data at address 00060000"},
        {"NoMarker", "info {}nomarker.SFL", 1, "nomarker.SFL: The file has no line"},
        {"Good", "info {}good.SFL", 0, ""},
        // What the updater refuses, said in its words; nothing waits on a FIFO (status 124 is
        // the time-out of a regression).
        {"NoDataRecord", "info {}nodata.SFL", 1,
         "nodata.SFL\" holds no data record (S1, S2 or S3)"},
        {"NoDataByteInfo", "info {}nobytes.SFL", 1,
         "nobytes.SFL\" holds data records, but none of them carries a data byte"},
        {"NoDataByteImage", "image {}nobytes.SFL -o {}x.bin", 1,
         "none of them carries a data byte: it is no firmware and cannot be written."},
        {"DamagedScrambled", "info {}damaged.SFL", 1, "damaged.SFL:4: \""},
        // A record that fails the file's own proof: the text names the file and the line once.
        {"RecordChecksumInfo", "info {}checksum.SFL", 1, "checksum.SFL\", line 3: the record's checksum is "},
        {"RecordChecksumImage", "image {}checksum.SFL -o {}x.bin", 1,
         "checksum.SFL\", line 3: the record's checksum is "},
        {"CutShortImage", "image {}cut.SFL -o {}x.bin", 1,
         "cut.SFL\", line 3: the text ends here with no end record (S7, S8 or S9) after the data records. The "
         "file is damaged and cannot be written; take a fresh copy of it.\n"},
        {"DamagedScrambledText", "image {}damaged.SFL -o {}x.bin", 1,
         "\" is damaged or cut short: line 4 does not descramble into text"},
        {"FifoAsFile", "info {}fifo.SFL", 1,
         "fifo.SFL\": it is a FIFO (named pipe), not a regular file."},
        {"FifoToScramble", "scramble {}fifo.SFL -o {}x.SFL", 1,
         "fifo.SFL: cannot open: it is a FIFO (named pipe), not a regular file"},
        {"FifoAsKey", "info {}good.SFL --key {}fifo.SFL", 1,
         "fifo.SFL\" cannot be used: it is a FIFO (named pipe), not a regular file."},
        {"Device", "info /dev/zero", 1,
         "\"/dev/zero\": it is a character device, not a regular file."},
        {"Huge", "info {}huge.SFL", 1, "huge.SFL\" is larger than 16 MiB"},
    };
    // The cases share one folder, so an output left by one of them would still be there for those
    // that follow.
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Tool(c.args);
        EXPECT_EQ(run.status, c.status);
        // An empty `err` needs a check of its own: find("") succeeds on any text and would prove
        // nothing.
        if (std::string(c.err).empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
            // One newline in all: the error is a single line, however long, with no usage text
            // after it.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
        // x.bin is the output named by the failing image cases. Its existence is checked, not its
        // content, since an empty file would be wrong too.
        if (c.status != 0) {
            EXPECT_FALSE(std::filesystem::exists(dir_.Path("x.bin")));
        }
    }
}

TEST_F(Sfltool, InfoShowsWhatTheUpdaterReads) {
    const ToolRun run = Tool("info {}good.SFL");
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* expected :
         {"Form:                plain", "  | KP207 V0102\n", "  | Firmware for the main unit\n",
          "Data records:        2", "Data bytes:          4", "Lowest address:      00000040",
          "Highest address:     00000102"}) {
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
    }
    // The expected sums come from the library and not from fixed text, so this shows that tool and
    // library agree on the same file.
    int keyPos = 0;
    const auto image = firmware::BuildFirmwareImage(dir_.Path("good.SFL"), keyPos);
    // The records alone end in block 0; the index is raised to hold the byte at 0x102.
    EXPECT_EQ(image.highestBlock, 2);
    EXPECT_NE(run.out.find("Highest block index: 2 (the records alone give 0)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(firmware::FormatDisplayChecksum(image.imageSum) + "\n"),
              std::string::npos)
        << run.out;
    // The formatted text holds a CR that the tool's output does not have. Were there none, find
    // would give npos and erase would throw, failing the test.
    std::string pc = firmware::FormatPcChecksum(image.imageSum);
    pc.erase(pc.find('\r'), 1);
    EXPECT_NE(run.out.find(pc), std::string::npos) << run.out;
}

TEST_F(Sfltool, ImageToFileAndToStandardOutput) {
    ASSERT_EQ(Tool("image {}good.SFL -o {}good.bin").status, 0);
    // With "-" the image goes to standard output, which must then hold the image bytes and nothing
    // else: one message printed there would break the comparison below.
    const ToolRun toStdout = Tool("image {}good.SFL -o -");
    ASSERT_EQ(toStdout.status, 0);
    const auto expected = ImageOf("good.SFL");
    const std::string bin = dir_.ReadBack("good.bin");
    // Comparing inside EXPECT_TRUE keeps the image bytes out of the failure message.
    EXPECT_TRUE(std::vector<std::uint8_t>(bin.begin(), bin.end()) == expected);
    EXPECT_TRUE(std::vector<std::uint8_t>(toStdout.out.begin(), toStdout.out.end()) == expected);
}

TEST_F(Sfltool, ScrambleAndUnscrambleRoundTrip) {
    ASSERT_EQ(Tool("scramble {}good.SFL -o {}s.SFL").status, 0);
    const std::string scrambled = dir_.ReadBack("s.SFL");
    // rfind with position 0 matches only at the start: the preamble must stay readable, and the
    // marker must follow it directly.
    EXPECT_EQ(scrambled.rfind("KP207 V0102\r\nFirmware for the main unit\r\nVS", 0), 0u);
    // Compared with the tests' own scrambler, which keeps its own marker and key position
    // handling; a round trip alone would miss an error made the same way in both directions.
    EXPECT_EQ(scrambled, fwtest::Scrambled(good_));
    EXPECT_TRUE(ImageOf("s.SFL") == ImageOf("good.SFL"));

    ASSERT_EQ(Tool("unscramble {}s.SFL -o {}p.SFL").status, 0);
    EXPECT_EQ(dir_.ReadBack("p.SFL"), good_);

    const ToolRun again = Tool("scramble {}s.SFL -o {}ss.SFL");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("s.SFL:3: the file is already scrambled"), std::string::npos) << again.err;
}

TEST_F(Sfltool, ScramblePreambleFromATextFile) {
    // The lines end in LF alone here; they must come back as the same two lines, in place of the
    // preamble of good.SFL.
    dir_.Write("notes.txt", "Release 2\nfor QT-418\n");
    ASSERT_EQ(Tool("scramble {}good.SFL -o {}s.SFL --preamble {}notes.txt").status, 0);
    const auto preamble = firmware::ReadPreamble(dir_.Path("s.SFL"));
    EXPECT_TRUE(preamble.markerFound);
    EXPECT_EQ(preamble.lines, (std::vector<std::string>{"Release 2", "for QT-418"}));
    EXPECT_TRUE(ImageOf("s.SFL") == ImageOf("good.SFL"));

    // A preamble line that begins with "S0" would be taken for the start of the records when the
    // file is read back, so it is refused by its line number, 2.
    dir_.Write("marker.txt", "Release 2\nS0 is not allowed here\n");
    const ToolRun refused = Tool("scramble {}good.SFL -o {}t.SFL --preamble {}marker.txt");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("marker.txt:2:"), std::string::npos) << refused.err;
}

// A line that scrambles to a line end or to "VS" would read back differently: refused,
// and no output is left behind.
TEST_F(Sfltool, ScrambleRefusesLinesThatWouldNotReadBack) {
    // Key position of the first character on the line after the header. The header is 20
    // characters long, its first two give way to "VS" and use no key, so that line starts at 18.
    const int lineTwoKey = static_cast<int>(Header().size() - 2) % firmware::kKeyLength;
    // Inverts the scrambling, which adds the key byte modulo 256. With a key byte of 0x50, a
    // wanted 0x0D needs 0x0D - 0x50 = 0xBD, and 0xBD + 0x50 gives 0x0D again once the carry is
    // dropped.
    const auto before = [&](unsigned char wanted, int keyPos) {
        return static_cast<char>(wanted - firmware::KeyByte(keyPos));
    };
    struct Refusal {
        const char* name;
        std::string line;
        const char* err;
    };
    // The characters put before the computed one move it along the key: after "ab" it sits at
    // lineTwoKey + 2, after "012" at lineTwoKey + 3. Change a prefix and its offset together, or
    // the line scrambles to some other byte. "VS" matters at the start of a line, so that case has
    // no prefix.
    const std::vector<Refusal> cases = {
        {"BecomesCr", std::string("ab") + before(0x0D, lineTwoKey + 2), "0x0D"},
        {"BecomesLf", std::string(1, before(0x0A, lineTwoKey)), "0x0A"},
        {"BecomesEof", std::string("012") + before(0x1A, lineTwoKey + 3), "0x1A"},
        {"BecomesVs", std::string() + before('V', lineTwoKey) + before('S', lineTwoKey + 1) + "00", "\"VS\""},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.Write("odd.SFL", "notes\r\n" + Header() + "\r\n" + c.line + "\r\n" + EndS9() + "\r\n");
        const ToolRun run = Tool("scramble {}odd.SFL -o {}odd.out");
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("odd.SFL:3:"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(dir_.ReadBack("odd.out"), "");
    }
}

// A distributor's own table: scramble with it, read with it (named or found), and a clear
// refusal from any other table.
TEST_F(Sfltool, OwnKeyTableScramblesAndReadsAndOtherTablesRefuse) {
    // Differs from the built-in table at every position, so no part of a file scrambled with it
    // can be read by chance with the other one.
    const firmware::KeyTable own = fwtest::OwnKeyTable();
    dir_.Write("own.key", fwtest::KeyFileText(own));
    // The option stands before the command here and after it in the info run below; both places
    // must work.
    ASSERT_EQ(Tool("--key {}own.key scramble {}good.SFL -o {}s.SFL").status, 0);
    EXPECT_EQ(dir_.ReadBack("s.SFL"), fwtest::Scrambled(good_, own));

    const ToolRun named = Tool("info {}s.SFL --key {}own.key");
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.out.find("Form:                scrambled\nKey table:           " + dir_.Path("own.key") + "\n"),
              std::string::npos)
        << named.out;
    ASSERT_EQ(Tool("--key {}own.key unscramble {}s.SFL -o {}p.SFL").status, 0);
    EXPECT_EQ(dir_.ReadBack("p.SFL"), good_);

    // With the built-in table: the file was scrambled with a table this program does not have.
    const std::string foreign = "\"" + dir_.Path("s.SFL") +
                                "\" was scrambled with a key table that this program does not have: it does not "
                                "descramble into S-records with the built-in key table. A key file named PLV724.key "
                                "that holds the file's table is looked for in " +
                                Folder() + " or in " + dir_.Path("config") + "/PLV724.";
    // Each command that reads a scrambled file must refuse it with the same words, and unscramble
    // must leave no text in x.SFL.
    for (const char* args : {"info {}s.SFL", "image {}s.SFL -o {}x.bin", "unscramble {}s.SFL -o {}x.SFL"}) {
        SCOPED_TRACE(args);
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(foreign), std::string::npos) << run.err;
        // The message must also start with the file's path and a colon, the form the other input
        // errors take.
        EXPECT_EQ(run.err.rfind("sfltool: " + dir_.Path("s.SFL") + ":", 0), 0u) << run.err;
        EXPECT_EQ(dir_.ReadBack("x.SFL"), "");
    }

    // Found by the lookup: the configuration folder, then the current folder before it.
    std::filesystem::create_directories(dir_.Path("config/PLV724"));
    // First the configuration folder alone holds a table, so the lookup has to reach it.
    dir_.Write("config/PLV724/PLV724.key", fwtest::KeyFileText(own));
    ToolRun found = Tool("info {}s.SFL");
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("Key table:           " + dir_.Path("config/PLV724/PLV724.key")), std::string::npos);
    // Now both places hold the same table. Either would read the file, so only the path in the
    // output tells which one was used.
    dir_.Write("PLV724.key", fwtest::KeyFileText(own));
    found = Tool("info {}s.SFL");
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("Key table:           " + dir_.Path("PLV724.key")), std::string::npos);
    // A named key file wins over the lookup.
    EXPECT_EQ(Tool("info {}s.SFL --key {}config/PLV724/PLV724.key").status, 0);
}

TEST_F(Sfltool, MalformedKeyFileIsNamedAndNothingIsReadWithAnotherTable) {
    dir_.Write("s.SFL", fwtest::Scrambled(good_));
    // 41 pairs where a table has 43. The first line is a comment and must not count towards the
    // bytes.
    std::string shortTable = "# two bytes short\n";
    for (int i = 0; i < 41; ++i) shortTable += "5A ";
    dir_.Write("bad.key", shortTable);
    const ToolRun named = Tool("info {}s.SFL --key {}bad.key");
    EXPECT_EQ(named.status, 1);
    // Standard error is compared whole, so no second line may follow.
    EXPECT_EQ(named.err, "sfltool: The key file \"" + dir_.Path("bad.key") +
                             "\" cannot be used: it holds 41 key bytes; a key table has 43.\n");
    // Scrambling needs the table as well, so a bad one must stop it before any output appears.
    EXPECT_EQ(Tool("scramble {}good.SFL -o {}x.SFL --key {}bad.key").status, 1);
    EXPECT_EQ(dir_.ReadBack("x.SFL"), "");

    // Found beside the files: scrambled files are refused, plain ones still read.
    dir_.Write("PLV724.key", "50 51 5G\n");
    // No --key this time: the tool finds the malformed file in its current folder and must report
    // it, even though the built-in table would read s.SFL.
    const ToolRun found = Tool("info {}s.SFL");
    EXPECT_EQ(found.status, 1);
    EXPECT_NE(found.err.find("is scrambled, and the key table to read it with cannot be used. The key file \"" +
                             dir_.Path("PLV724.key") +
                             "\" cannot be used: line 1: \"5G\" is not a pair of hexadecimal digits. Correct the "
                             "key file or remove it; no other key table is used in its place."),
              std::string::npos)
        << found.err;
    // Both directions need a table, so both are refused; the shared check below covers the output
    // name they have in common.
    EXPECT_EQ(Tool("unscramble {}s.SFL -o {}x.SFL").status, 1);
    EXPECT_EQ(Tool("scramble {}good.SFL -o {}x.SFL").status, 1);
    EXPECT_EQ(dir_.ReadBack("x.SFL"), "");
    // A plain file needs no table, so the malformed key file beside it must not get in the way.
    EXPECT_EQ(Tool("info {}good.SFL").status, 0);
}

}  // namespace

namespace {

// The names in a folder, but for the tool's own capture files.
std::vector<std::string> Listing(const std::string& folder) {
    // The capture files are left out because each run makes them. Sorting matters: a directory is
    // listed in no fixed order, and the lists are compared as a whole.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != "out" && name != "err") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The output takes the target's place only when whole: the input may be the output, and a
// run that fails leaves every file as it was and no other file behind.
TEST_F(Sfltool, OutputReplacesTheTargetOnlyWhenComplete) {
    // 0x1000 / 32 = 128 records of 76 characters, 78 with the line end: close to 10,000 bytes of
    // text and 4096 data bytes, enough for both kinds of output to pass the file-size limit used
    // further down.
    std::vector<std::string> lines = {"KP207 V0103", Header()};
    for (std::uint32_t a = 0; a < 0x1000; a += 32) lines.push_back(S2(a, fwtest::Bytes(32, static_cast<std::uint8_t>(a))));
    lines.push_back(EndS9());
    const std::string plain = Text(lines);
    dir_.Write("g.SFL", plain);
    // Input and output are one file. Opening it for writing before it has been read in full would
    // empty the input.
    ASSERT_EQ(Tool("scramble {}g.SFL -o {}g.SFL").status, 0);
    EXPECT_EQ(dir_.ReadBack("g.SFL"), fwtest::Scrambled(plain));
    // Besides testing the way back, this leaves g.SFL plain again, as the scramble case and the
    // checks in the loop below need it.
    ASSERT_EQ(Tool("unscramble {}g.SFL -o {}g.SFL").status, 0);
    EXPECT_EQ(dir_.ReadBack("g.SFL"), plain);

    dir_.Write("image.bin", "an older image");
    // Taken after image.bin is written and before new.bin could exist, so a partial new.bin or a
    // temporary file left behind shows up as an extra name.
    const std::vector<std::string> before = Listing(dir_.Path(""));
    struct Failure {
        const char* name;
        const char* args;
        const char* err;
    };
    // A file-size limit fails the write part way as a full disk does (the signal it raises is
    // ignored, so the write itself reports the error).
    const std::string limit = "trap '' XFSZ; ulimit -f 2; ";
    const std::vector<Failure> failures = {
        {"ScrambleOverItsInput", "scramble {}g.SFL -o {}g.SFL", "g.SFL: cannot write: File too large"},
        {"ImageOverAnOlderOne", "image {}g.SFL -o {}image.bin", "image.bin: cannot write: File too large"},
        {"NewFile", "image {}g.SFL -o {}new.bin", "new.bin: cannot write: File too large"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        const ToolRun run = Tool(f.args, limit);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(f.err), std::string::npos) << run.err;
        // Checked after every case, whichever file it was writing to: g.SFL is the input of all
        // three and the target of the first.
        EXPECT_EQ(dir_.ReadBack("g.SFL"), plain);
        EXPECT_EQ(dir_.ReadBack("image.bin"), "an older image");
        EXPECT_EQ(Listing(dir_.Path("")), before);
    }
    // A refused input changes nothing either.
    dir_.Write("bad.SFL", Text({"notes", Header(), "S1G5000000", EndS9()}));
    // Here the input fails before there is an image to write, so the older image.bin must come
    // through untouched.
    EXPECT_EQ(Tool("image {}bad.SFL -o {}image.bin").status, 1);
    EXPECT_EQ(dir_.ReadBack("image.bin"), "an older image");
}

}  // namespace
