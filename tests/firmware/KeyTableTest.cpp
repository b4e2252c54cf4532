// The key table: the committed fixture that pins the built-in one, key files and where they
// are found, and what a scrambled file meets when the table in use is not its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plv724/firmware/Errors.h"
#include "plv724/firmware/KeyTable.h"
#include "plv724/firmware/SflFile.h"
#include "plv724/firmware/U_Decrypt.h"
#include "tests/firmware/SflTestFiles.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using fwtest::EndS9;
using fwtest::Header;
using fwtest::S1;
using fwtest::S2;
using fwtest::Text;

// The macro must expand to a string literal without a trailing slash being needed, since the tests
// below append names that begin with one.
const std::string kDataDir = QT418_TEST_DATA_DIR;

// What the error text of a key file begins with.
std::string CannotUse(const std::string& file) {
    // The tests compare whole error texts against this prefix, so the path has to be spelled
    // exactly as it was handed to the code under test.
    return "The key file \"" + file + "\" cannot be used: ";
}

// The committed fixture was scrambled once with the built-in table; a changed table reads it
// as noise, or as another image.
TEST(BuiltInKeyTable, CommittedScrambledFixtureKeepsItsImageAndChecksum) {
    // The fixture pair holds the same firmware twice, once scrambled and once plain, so the
    // constants below pin the result and the plain file confirms it independently.
    const std::string scrambled = kDataDir + "/KP207_V0150.SFL";
    int keyPos = 0;
    firmware::SflStats stats;
    const firmware::FirmwareImage image = firmware::BuildFirmwareImage(scrambled, keyPos, &stats);
    EXPECT_TRUE(stats.scrambled);
    // The raw sum and the displayed one are different numbers: here 0x05F915D7 becomes 07F715D7 on
    // display, which is 0x01FE0000 more. Both are pinned, so a change in either the summing or the
    // display step shows up on its own.
    EXPECT_EQ(image.imageSum, 0x05F915D7u);
    EXPECT_EQ(firmware::FormatDisplayChecksum(image.imageSum), "     [CHECK SUM]    07F715D7");
    EXPECT_EQ(image.highestBlock, 6);
    EXPECT_EQ(keyPos, 16);  // where the pass ended: not 0, so a missed reset shows

    // The plain file gets its own position variable, so the 16 left behind by the scrambled pass
    // cannot influence this build.
    int plainPos = 0;
    const firmware::FirmwareImage plain =
        firmware::BuildFirmwareImage(kDataDir + "/KP207_V0150_plain.SFL", plainPos);
    EXPECT_TRUE(image.bytes == plain.bytes);

    // The position is an in-and-out argument that now stands at 16, while a new pass over the same
    // file has to begin at 0. The default KeySource must lead to the same checksum as the call
    // above that names no key source.
    keyPos = 0;
    EXPECT_EQ(firmware::DisplayChecksumLine(scrambled, keyPos, firmware::KeySource{}),
              "     [CHECK SUM]    07F715D7");
}

// ---------------------------------------------------------------------------------------
// The key file's text

firmware::KeyBytes Sequence() {
    // The 43 bytes run from 0x50 to 0x7A (0x50 + 42). Pairs(43) writes the same values as text, so
    // the two must be changed together.
    firmware::KeyBytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(0x50 + i);
    return bytes;
}

// Writes the first count values of Sequence() as lower-case hexadecimal pairs. Counts other than
// 43 give the incomplete and overlong tables of the refusal tests.
std::string Pairs(std::size_t count, const char* separator = " ") {
    std::string text;
    // Two digits and the terminating NUL need three bytes. The values keep to two digits up to a
    // count of 176 (0x50 + 175 = 0xFF); the largest count used here is 44.
    char pair[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(0x50 + i));
        // The separator goes only between pairs, so a layout that needs a final line end or
        // trailing blanks has to add them itself.
        if (i > 0)
            text += separator;
        text += pair;
    }
    return text;
}

TEST(KeyFileText, PairsInAnyLayoutWithCommentsReadAlike) {
    // In the layout with comments the table is cut in two: Pairs(20) gives 0x50 to 0x63, and
    // substr(20 * 3) skips those 20 pairs at three characters each, so the rest goes on with 0x64.
    // The cut falls between pairs, never inside one.
    const std::vector<std::pair<const char*, std::string>> layouts = {
        {"OneLine", Pairs(43)},
        {"OnePerLineCrLf", Pairs(43, "\r\n") + "\r\n"},
        {"TabsAndBlanks", "\t" + Pairs(43, " \t  ") + "   "},
        {"CommentsAndBlankLines", "# the table of the KP207 V2 release\n\n" + Pairs(20, " ") +
                                      "\n  # more\n" + Pairs(43).substr(20 * 3) + "\n#end"},
        {"ByteOrderMark", "\xEF\xBB\xBF" + Pairs(43)},
        {"UpperCase",
         "50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F 60 61 62 63 64 65 66 67 68 69 6A "
         "6B 6C 6D 6E 6F 70 71 72 73 74 75 76 77 78 79 7A"},
    };
    for (const auto& [name, text] : layouts) {
        // One expectation serves the whole table of cases, so only this trace tells which layout
        // failed.
        SCOPED_TRACE(name);
        EXPECT_TRUE(firmware::ParseKeyTable(text, "k").Bytes() == Sequence());
    }
}

TEST(KeyFileText, MalformedFileNamesItselfAndWhatIsWrong) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "it holds 0 key bytes; a key table has 43."},
        {"# only a comment\n", "it holds 0 key bytes; a key table has 43."},
        {Pairs(42), "it holds 42 key bytes; a key table has 43."},
        {Pairs(44), "it holds 44 key bytes; a key table has 43."},
        {"# table\n\n50 51 7G 53\n", "line 3: \"7G\" is not a pair of hexadecimal digits."},
        {"50 515 52", "line 1: \"515\" is not a pair of hexadecimal digits."},
        {"0x50 51", "line 1: \"0x50\" is not a pair of hexadecimal digits."},
        {"50 5", "line 1: \"5\" is not a pair of hexadecimal digits."},
        {"50 51 # trailing words", "line 1: \"#\" is not a pair of hexadecimal digits."},
        {"50,51", "line 1: \"50,51\" is not a pair of hexadecimal digits."},
        // Control characters escaped, a NUL among them: the text goes on after it.
        {std::string("50 \x01\x00\x1B 51", 10),
         "line 1: \"\\x01\\x00\\x1B\" is not a pair of hexadecimal digits."},
        {std::string(40, 'A'),
         "line 1: \"AAAAAAAAAAAAAAAA...\" is not a pair of hexadecimal digits."},
    };
    for (const auto& [text, what] : cases) {
        SCOPED_TRACE(text);
        // The text matters as much as the type of the error, so it is caught and compared here. A
        // call that returns normally reaches ADD_FAILURE, which lets the remaining cases still
        // run.
        try {
            firmware::ParseKeyTable(text, "/keys/PLV724.key");
            ADD_FAILURE() << "accepted";
        } catch (const firmware::EKeyTableError& e) {
            EXPECT_EQ(std::string(e.what()), CannotUse("/keys/PLV724.key") + what);
        }
    }
}

TEST(KeyFileText, FileThatCannotBeReadOrIsFarTooLargeIsRefused) {
    fwtest::TempDir dir;
    // Turns both outcomes into a string, so a file that is wrongly accepted shows up as "accepted"
    // in the comparison with the expected text.
    const auto refusal = [](const std::string& file) -> std::string {
        try {
            firmware::ReadKeyFile(file);
        } catch (const firmware::EKeyTableError& e) {
            return e.what();
        }
        return "accepted";
    };
    EXPECT_EQ(
        refusal(dir.Path("absent.key")),
        CannotUse(dir.Path("absent.key")) + "it cannot be opened (No such file or directory).");
    std::filesystem::create_directories(dir.Path("folder.key"));
    EXPECT_EQ(refusal(dir.Path("folder.key")),
              CannotUse(dir.Path("folder.key")) + "it is a folder, not a regular file.");
    // The blanks alone exceed the limit by one byte, and a valid table follows them. Since the
    // parser skips blanks, only the size check can refuse this file. The expected text spells the
    // limit out as 65536, so it has to follow any change of kMaxKeyFileBytes.
    const std::string huge =
        dir.Write("huge.key", std::string(firmware::kMaxKeyFileBytes + 1, ' ') + Pairs(43));
    EXPECT_EQ(refusal(huge),
              CannotUse(huge) + "it is larger than 65536 bytes, far more than a key table needs.");
    // The counterpart to the refusals: an ordinary file written from a table has to read back as
    // that same table.
    const std::string good = dir.Write("good.key", fwtest::KeyFileText(fwtest::OwnKeyTable()));
    EXPECT_TRUE(firmware::ReadKeyFile(good) == fwtest::OwnKeyTable());
}

// ---------------------------------------------------------------------------------------
// Where a key file is looked for

// Sets or unsets an environment variable for one test.
class EnvVar {
public:
    // The old value is copied into a string because the pointer from getenv may become invalid
    // once the variable is changed. An empty old_ means the variable was unset, which is kept
    // apart from set but empty.
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Restoring on destruction makes nesting work: an EnvVar inside a test gives back the value
    // set by the fixture, and the fixture's own objects then give back the original environment.
    // It also runs when a test returns early.
    ~EnvVar() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, possibly after another object had already
    // set it anew.
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Gives each test a private folder tree and points HOME and XDG_CONFIG_HOME into it, so key files
// of the user running the tests play no part. The working folder is passed to the lookup as an
// argument; the process does not change its own.
class KeyLookup : public ::testing::Test {
protected:
    // The folders exist but hold no key file, so a test without PutKey sees the case where nothing
    // is found.
    void SetUp() override {
        std::filesystem::create_directories(dir_.Path("work"));
        std::filesystem::create_directories(dir_.Path("config/PLV724"));
        std::filesystem::create_directories(dir_.Path("home/.config/PLV724"));
    }
    std::string Work() const { return dir_.Path("work"); }
    std::string Config() const { return dir_.Path("config/PLV724"); }
    std::string HomeConfig() const { return dir_.Path("home/.config/PLV724"); }
    // folder: "work", "config/PLV724" or "home/.config/PLV724".
    void PutKey(const std::string& folder, const std::string& text) const {
        dir_.Write(folder + "/PLV724.key", text);
    }

    // This member must stay ahead of the two EnvVar members, because their initialisers call
    // dir_.Path. Destruction goes the other way, so the environment is restored before the
    // temporary folder object is destroyed.
    fwtest::TempDir dir_;
    EnvVar home_{"HOME", dir_.Path("home")};
    EnvVar config_{"XDG_CONFIG_HOME", dir_.Path("config")};
};

TEST_F(KeyLookup, WorkingFolderThenConfigurationFolderThenBuiltIn) {
    EXPECT_EQ(firmware::KeyFileFolders(Work()), (std::vector<std::string>{Work(), Config()}));

    // With no key file present, the empty file name together with the empty error is how a source
    // says that the built-in table was chosen and nothing went wrong.
    firmware::KeySource key = firmware::FindKeyTable(Work());
    EXPECT_TRUE(key.table == firmware::KeyTable::BuiltIn());
    EXPECT_EQ(key.file, "");
    EXPECT_EQ(key.error, "");
    EXPECT_EQ(key.folders, (std::vector<std::string>{Work(), Config()}));
    EXPECT_EQ(firmware::DescribeKeyTable(key), "the built-in key table");
    EXPECT_EQ(firmware::DescribeKeyFolders(key), "in " + Work() + " or in " + Config());

    PutKey("home/.config/PLV724",
           fwtest::KeyFileText(fwtest::OwnKeyTable(1)));  // not looked at: XDG is set
    // The files are added from the lowest priority to the highest while the earlier ones stay in
    // place, so each further lookup has to change its answer for the right reason.
    PutKey("config/PLV724", fwtest::KeyFileText(fwtest::OwnKeyTable(2)));
    key = firmware::FindKeyTable(Work());
    EXPECT_TRUE(key.table == fwtest::OwnKeyTable(2));
    EXPECT_EQ(key.file, Config() + "/PLV724.key");
    EXPECT_EQ(firmware::DescribeKeyTable(key), "the key table of \"" + Config() + "/PLV724.key\"");

    PutKey("work", fwtest::KeyFileText(fwtest::OwnKeyTable(3)));
    key = firmware::FindKeyTable(Work());
    EXPECT_TRUE(key.table == fwtest::OwnKeyTable(3));
    EXPECT_EQ(key.file, Work() + "/PLV724.key");
}

TEST_F(KeyLookup, MalformedKeyFileIsReportedAndNoOtherTableStandsIn) {
    // A usable table waits in the second folder, so a lookup that skipped the broken file would
    // succeed and be caught by the checks below.
    PutKey("config/PLV724", fwtest::KeyFileText(fwtest::OwnKeyTable(2)));
    PutKey("work", "# half a table\n" + Pairs(21));
    // FindKeyTable does not throw for a bad file; it returns the file name and the error text in
    // the source. The refusal comes later, when a scrambled file is to be read with it.
    const firmware::KeySource key = firmware::FindKeyTable(Work());
    EXPECT_EQ(key.file, Work() + "/PLV724.key");
    EXPECT_EQ(key.error,
              CannotUse(Work() + "/PLV724.key") + "it holds 21 key bytes; a key table has 43.");
}

#ifndef _WIN32
// A key file that is there in any form but cannot be used is reported, naming it; the lookup
// never goes on to a table elsewhere, and never waits on a FIFO.
TEST_F(KeyLookup, KeyFileThatIsThereButCannotBeUsedIsNeverPassedOver) {
    using namespace std::chrono_literals;
    // The valid file further down the search order makes passing over visible: found.file would
    // then name the configuration folder.
    PutKey("config/PLV724", fwtest::KeyFileText(fwtest::OwnKeyTable(2)));
    const std::string key = Work() + "/PLV724.key";
    // This FIFO lies outside the searched folders and serves as the target of a link, so the kind
    // of the target has to be checked, not just that of the link.
    const std::string fifo = dir_.Path("fifo");
    fwtest::MakeFifo(fifo);
    // make puts one kind of object at the key path, and what is the part of the error text after
    // the CannotUse prefix.
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string what;
    };
    const Case cases[] = {
        {"dangling link", [&] { std::filesystem::create_symlink(dir_.Path("gone.key"), key); },
         "it is a symbolic link to \"" + dir_.Path("gone.key") + "\", which does not exist."},
        {"link to itself", [&] { std::filesystem::create_symlink(key, key); },
         "it cannot be opened (Too many levels of symbolic links)."},
        {"FIFO", [&] { fwtest::MakeFifo(key); }, "it is a FIFO (named pipe), not a regular file."},
        {"link to a FIFO", [&] { std::filesystem::create_symlink(fifo, key); },
         "it is a FIFO (named pipe), not a regular file."},
        {"folder", [&] { std::filesystem::create_directory(key); },
         "it is a folder, not a regular file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the object of the previous case. For a link this removes the link itself and not
        // its target, and in the first round, with nothing there yet, it does no harm.
        std::filesystem::remove(key);
        c.make();
        // Declared outside the lambda because the timed call fills it in. The time limit matters
        // since a plain open of a FIFO for reading blocks until a writer appears.
        firmware::KeySource found;
        EXPECT_TRUE(
            fwtest::ReturnsWithin(60s, fifo, [&] { found = firmware::FindKeyTable(Work()); }));
        EXPECT_EQ(found.file, key);
        EXPECT_EQ(found.error, CannotUse(key) + c.what);
        // Naming the same file directly has to give the same text, but as an exception, where the
        // lookup returns it in the source.
        EXPECT_TRUE(fwtest::ReturnsWithin(60s, fifo, [&] {
            try {
                firmware::KeySourceFromFile(key);
                ADD_FAILURE() << "read";
            } catch (const firmware::EKeyTableError& e) {
                EXPECT_EQ(std::string(e.what()), CannotUse(key) + c.what);
            }
        }));
    }
    // The loop clears the path only before a case, so the folder made by the last one is still
    // there.
    std::filesystem::remove(key);
}

// A configuration folder that cannot be searched may hold a key file: the lookup cannot tell,
// and says so. Root searches every folder, so there the lookup runs as nobody.
TEST_F(KeyLookup, FolderThatCannotBeSearchedIsAnError) {
    // The configuration folder is open to its owner only, while the temporary folder and the
    // working folder are opened to everyone. A child running as another user can therefore reach
    // both places but cannot look inside the configuration folder.
    std::filesystem::permissions(dir_.Path("config"), std::filesystem::perms::owner_all);
    std::filesystem::permissions(dir_.Path("."), std::filesystem::perms::all);
    std::filesystem::permissions(Work(), std::filesystem::perms::all);
    const std::string key = Config() + "/PLV724.key";
    const std::string expected =
        CannotUse(key) + "whether it is there cannot be told (Permission denied).";
    // An ordinary user can shut himself out by taking away his own permissions. They are given
    // back before the checks, so the temporary folder can be cleaned up.
    if (::geteuid() != 0) {
        std::filesystem::permissions(dir_.Path("config"), std::filesystem::perms::none);
        const firmware::KeySource found = firmware::FindKeyTable(Work());
        std::filesystem::permissions(dir_.Path("config"), std::filesystem::perms::owner_all);
        EXPECT_EQ(found.file, key);
        EXPECT_EQ(found.error, expected);
        return;
    }
    // The child has its own copy of the memory, so its findings can reach the parent only through
    // something like this pipe.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Giving up root cannot be undone within the process, so it happens in a child and the test
    // program keeps its rights for the tests that follow.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        // Stays in place if the change of user fails, so the parent's comparison fails with the
        // reason instead of with an empty string.
        std::string said = "could not become nobody";
        // The group has to change first: once the user id is no longer root, the process may not
        // switch its group any more.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            const firmware::KeySource found = firmware::FindKeyTable(Work());
            said = found.file + "\n" + found.error;
        }
        // The child ends with _exit directly after this, which skips destructors and exit
        // handlers. Otherwise it could delete the temporary folder that the parent still uses, or
        // go on running tests.
        const ssize_t written = ::write(pipeFds[1], said.data(), said.size());
        ::_exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string said;
    char buf[512];
    // The loop ends when read returns 0, which happens only after every write end is closed. That
    // is why the parent closes its own copy first; with it open, this would wait forever.
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child sends the file name and the error joined by a line break, and the comparison
    // covers both at once.
    EXPECT_EQ(said, key + "\n" + expected);
}
#endif

TEST_F(KeyLookup, WithoutUsableXdgConfigHomeTheHomeConfigFolderIsUsed) {
    PutKey("home/.config/PLV724", fwtest::KeyFileText(fwtest::OwnKeyTable(1)));
    // Unset, empty and relative values are treated alike: none of them names a configuration
    // folder, so the one under HOME takes its place.
    for (const std::optional<std::string>& xdg :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("relative/config")}) {
        SCOPED_TRACE(xdg.value_or("(unset)"));
        // Lives for one round and then gives back the fixture's value, so the rounds do not affect
        // each other.
        EnvVar config("XDG_CONFIG_HOME", xdg);
        EXPECT_EQ(firmware::KeyFileFolders(Work()),
                  (std::vector<std::string>{Work(), HomeConfig()}));
        const firmware::KeySource key = firmware::FindKeyTable(Work());
        EXPECT_TRUE(key.table == fwtest::OwnKeyTable(1));
        EXPECT_EQ(key.file, HomeConfig() + "/PLV724.key");
    }
    // With neither variable there is no configuration folder to name, so the list shrinks to the
    // working folder and the description drops its "or in" part.
    EnvVar noConfig("XDG_CONFIG_HOME", std::nullopt);
    EnvVar noHome("HOME", std::nullopt);
    EXPECT_EQ(firmware::KeyFileFolders(Work()), std::vector<std::string>{Work()});
    EXPECT_EQ(firmware::DescribeKeyFolders(firmware::FindKeyTable(Work())), "in " + Work());
}

// ---------------------------------------------------------------------------------------
// Scrambled files and the table in use

class ScrambledWithKey : public ::testing::Test {
protected:
    // Put together by hand as a lookup would return it. The test creates nothing at these paths;
    // they serve the error texts, while the table itself is taken from memory.
    firmware::KeySource Own() const {
        firmware::KeySource key;
        key.table = fwtest::OwnKeyTable();
        key.file = "/keys/PLV724.key";
        key.folders = {"/work", "/home/me/.config/PLV724"};
        return key;
    }
    // The table and the file name keep their defaults, which stands for a lookup that found no key
    // file.
    firmware::KeySource BuiltIn() const {
        firmware::KeySource key;
        key.folders = {"/work", "/home/me/.config/PLV724"};
        return key;
    }
    // Raises EKeyTableError, or returns "built" / the other error's text.
    std::string KeyError(const std::string& text, const firmware::KeySource& key) {
        // Each call writes to the same name, so ForeignText can build the expected path without
        // being told it. An EKeyTableError comes back as its bare text.
        const std::string file = dir_.Write("KP207_V0400.SFL", text);
        int keyPos = 0;
        try {
            firmware::BuildWritableImage(file, keyPos, key);
        } catch (const firmware::EKeyTableError& e) {
            return e.what();
        } catch (const std::exception& e) {
            // The prefix keeps errors of another kind apart, so a conversion error cannot pass for
            // a key table error in a comparison.
            return std::string("other: ") + e.what();
        }
        return "built";
    }
    // The two folders are written out here and not taken from the key, so this fits only sources
    // with the folders of Own() and BuiltIn().
    std::string ForeignText(const firmware::KeySource& key) const {
        return "\"" + dir_.Path("KP207_V0400.SFL") +
               "\" was scrambled with a key table that this program does not have: it does not "
               "descramble "
               "into S-records with " +
               firmware::DescribeKeyTable(key) +
               ". A key file named PLV724.key that holds the file's table is looked for in /work "
               "or in "
               "/home/me/.config/PLV724.";
    }

    fwtest::TempDir dir_;
    // Mixes S2 and S1 records whose addresses do not ascend (0x100, then 0x20), and puts a line of
    // notes ahead of the marker line.
    const std::string plain_ =
        Text({"Release 4", Header(), S2(0x100, fwtest::Bytes(40, 1)), S1(0x20, {7, 8}), EndS9()});
};

TEST_F(ScrambledWithKey, FileOfTheOwnTableReadsAsItsPlainForm) {
    // Both passes start at position 0 with a variable of their own, so the plain image cannot be
    // affected by the scrambled one.
    int plainPos = 0;
    const auto expected = firmware::BuildFirmwareImageFromText(plain_, plainPos);
    int keyPos = 0;
    const auto image = firmware::BuildWritableImage(
        dir_.Write("KP207_V0400.SFL", fwtest::Scrambled(plain_, Own().table)), keyPos, Own());
    EXPECT_TRUE(image.bytes == expected.bytes);
    EXPECT_EQ(image.highestBlock, expected.highestBlock);
}

TEST_F(ScrambledWithKey, ForeignTableIsSaidPlainlyWithWhereAKeyFileIsLookedFor) {
    const firmware::KeyTable& other = firmware::KeyTable::BuiltIn();
    // The marker right and the records from another table, and the other way round.
    int pos = 0;
    // The two letters VS stay readable and scrambling starts with the third character of the
    // header. The same pos then runs on into the records, so only the table changes there, not the
    // position. Line ends are added outside ScrambleText and do not advance it.
    std::string firstRecordForeign =
        "notes\r\nVS" + firmware::ScrambleText(Header().substr(2), pos, Own().table) + "\r\n";
    for (const std::string& line : {S2(0x100, {1, 2, 3}), EndS9()}) {
        firstRecordForeign += firmware::ScrambleText(line, pos, other) + "\r\n";
    }
    // A second file begins, so the position has to return to 0.
    pos = 0;
    std::string markerForeign =
        "notes\r\nVS" + firmware::ScrambleText(Header().substr(2), pos, other) + "\r\n";
    for (const std::string& line : {S2(0x100, {1, 2, 3}), EndS9()}) {
        markerForeign += firmware::ScrambleText(line, pos, Own().table) + "\r\n";
    }
    // A file wholly from another table, in both directions, and the two mixed files give the same
    // message: a marker that reads correctly is not enough, and neither are records that do.
    EXPECT_EQ(KeyError(fwtest::Scrambled(plain_, other), Own()), ForeignText(Own()));
    EXPECT_EQ(KeyError(fwtest::Scrambled(plain_, Own().table), BuiltIn()), ForeignText(BuiltIn()));
    EXPECT_EQ(KeyError(firstRecordForeign, Own()), ForeignText(Own()));
    EXPECT_EQ(KeyError(markerForeign, Own()), ForeignText(Own()));
    // Blank lines before the first record change nothing.
    std::string blankFirst =
        fwtest::Scrambled(Text({"notes", Header(), "", "", S1(0, {1}), EndS9()}), other);
    EXPECT_EQ(KeyError(blankFirst, Own()), ForeignText(Own()));
    // Without the folders of a lookup the text still says where to put the table.
    int keyPos = 0;
    try {
        // Called with text and no key source, the builder has neither a path nor a list of
        // folders. The message therefore speaks of "The file" and the built-in table, and
        // describes the folders in general words.
        firmware::BuildFirmwareImageFromText(fwtest::Scrambled(plain_, Own().table), keyPos);
        ADD_FAILURE() << "read with the wrong table";
    } catch (const firmware::EKeyTableError& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "The file was scrambled with a key table that this program does not have: it does not "
            "descramble into S-records with the built-in key table. A key file named PLV724.key "
            "that "
            "holds the file's table is looked for in the working folder or in the user's "
            "configuration "
            "folder.");
    }
}

// A key file given by name turns the folders off: the text does not send the user there.
TEST_F(ScrambledWithKey, ForeignTableWithANamedKeyFileNamesOnlyThatFile) {
    const std::string keyFile = dir_.Write("own.key", fwtest::KeyFileText(fwtest::OwnKeyTable()));
    // The named flag set here is what separates this source from one found by lookup, and it
    // selects the other closing sentence of the message.
    const firmware::KeySource named = firmware::KeySourceFromFile(keyFile);
    EXPECT_TRUE(named.named);
    EXPECT_EQ(KeyError(fwtest::Scrambled(plain_), named),
              "\"" + dir_.Path("KP207_V0400.SFL") +
                  "\" was scrambled with a key table that this program does not have: it does not "
                  "descramble into S-records with the key table of \"" +
                  keyFile + "\". Give the key file that holds the file's table instead.");
}

TEST_F(ScrambledWithKey, FilesThatDescrambleCorrectlyKeepTheConversionError) {
    // Each text has a letter Z where a hexadecimal digit belongs, but its lines still begin as
    // S-records. That shows the table was right, so the damage must be reported as a conversion
    // error and not blamed on the key.
    const std::vector<std::string> texts = {
        Text({"notes", Header(), "S10B0000ZZ1122334455667700", EndS9()}),  // plain
        fwtest::Scrambled(Text({"notes", Header(), S1(0, {1}), "S105ZZ00ABCD00", EndS9()}),
                          Own().table),  // later line
        fwtest::Scrambled(Text({"notes", Header(), "S1050000Z1AB00", EndS9()}),
                          Own().table),  // first line, data
    };
    for (const std::string& text : texts) {
        const std::string result = KeyError(text, Own());
        // Searching with rfind from position 0 can match only at the very start, which makes this
        // a prefix test. Stopping after $Z covers both the ZZ and the Z1 cases.
        EXPECT_EQ(result.rfind("other: '$Z", 0), 0u) << result;
        EXPECT_NE(result.find("' is not a valid integer value"), std::string::npos) << result;
    }
}

TEST_F(ScrambledWithKey, UnusableKeyFileRefusesScrambledFilesOnly) {
    firmware::KeySource broken = BuiltIn();  // the built-in table is there, and must not be used
    broken.file = "/work/PLV724.key";
    // The error text alone makes the source unusable, although a table is present in it. The same
    // text reappears inside the message expected below.
    broken.error =
        CannotUse("/work/PLV724.key") + "line 2: \"7G\" is not a pair of hexadecimal digits.";
    EXPECT_EQ(KeyError(fwtest::Scrambled(plain_), broken),
              "\"" + dir_.Path("KP207_V0400.SFL") +
                  "\" is scrambled, and the key table to read it with cannot be used. The key file "
                  "\"/work/PLV724.key\" cannot be used: line 2: \"7G\" is not a pair of "
                  "hexadecimal digits. "
                  "Correct the key file or remove it; no other key table is used in its place.");
    // A plain file needs no table, so the same broken source must not stand in its way.
    EXPECT_EQ(KeyError(plain_, broken), "built");
}

TEST_F(ScrambledWithKey, FileWithoutDataRecordIsNoFirmware) {
    // The marker followed by an end record, the marker alone, and the marker followed by blank
    // lines and an S5 record. None of these carries data bytes.
    const std::vector<std::string> plainTexts = {
        Text({"Release 1.00", Header(), EndS9()}),
        Text({"Release 1.00", Header()}),
        Text({"Release 1.00", Header(), "", "S5030000FC", EndS9(), ""}),
    };
    for (const std::string& plain : plainTexts) {
        // Each text is tried plain and scrambled with the matching table, so the refusal has to
        // come from the missing data and not from the key.
        for (const std::string& text : {plain, fwtest::Scrambled(plain, Own().table)}) {
            const std::string file = dir_.Write("KP207_V0400.SFL", text);
            int keyPos = 0;
            try {
                firmware::DisplayChecksumLine(file, keyPos, Own());
                ADD_FAILURE() << "shown";
            } catch (const firmware::EFirmwareError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "\"" + file +
                              "\" holds no data record (S1, S2 or S3) after its marker "
                              "line: it is no firmware and cannot be written.");
            }
            // The display pass may have moved the position, and the second build has to start at 0
            // like the first.
            keyPos = 0;
            EXPECT_THROW(firmware::BuildWritableImage(file, keyPos, Own()),
                         firmware::EFirmwareError);
        }
    }
}

TEST(OwnKeyTable, ScrambleAndDescrambleAreInverseFromEveryStart) {
    const firmware::KeyTable key = fwtest::OwnKeyTable();
    // The length goes through the 43-byte key more than 116 times, so wrapping is exercised. As 13
    // is odd, the fill pattern runs through all 256 byte values, among them NUL and the line end
    // characters.
    std::string text(5000, '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * 13 + 1);
    text[0] = 'x';
    for (int start = 0; start < firmware::kKeyLength; ++start) {
        int scramblePos = start;
        // Scrambling and descrambling each advance their own position from the same start, so
        // neither can lean on the other's result.
        int descramblePos = start;
        const std::string scrambled = firmware::ScrambleText(text, scramblePos, key);
        // Pins the rule itself and not just the round trip: each byte is the text byte plus a key
        // byte, modulo 256. For start 0, byte 100 uses key byte 14 (100 % 43); for start 42 it
        // uses key byte 13 (142 % 43).
        EXPECT_EQ(
            static_cast<unsigned char>(scrambled[100]),
            static_cast<unsigned char>(text[100] + key.Byte((start + 100) % firmware::kKeyLength)));
        // A separate position keeps this comparison from moving scramblePos, which is checked at
        // the end of the round.
        int builtInPos = start;
        EXPECT_NE(scrambled,
                  firmware::ScrambleText(text, builtInPos, firmware::KeyTable::BuiltIn()));
        // A fatal check, so a broken round trip stops at the first bad start and does not print
        // 5000 bytes for each of the 43.
        ASSERT_EQ(firmware::DescrambleLine(scrambled, descramblePos, key), text);
        // Both directions must end at the same position, because a file is processed line by line
        // and each line goes on where the previous one stopped.
        EXPECT_EQ(scramblePos, descramblePos);
    }
}

}  // namespace
