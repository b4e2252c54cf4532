// qt418 write with files it must refuse before the radio is touched: each row asserts the exit
// status, the words, and that the simulated radio received not a byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plv724/firmware/SflLines.h"
#include "tests/cli/ChildProcess.h"
#include "tests/firmware/SflTestFiles.h"
#include "tools/radiosim/RadioSim.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kExitBadFile = 2;

std::string Plain() {
    return fwtest::Text({"QT-418 main unit", "Release 5.00", fwtest::Header(),
                         fwtest::S2(0x000, fwtest::Bytes(200, 3, 5)),
                         fwtest::S2(0x180, fwtest::Bytes(64, 9, 3)), fwtest::EndS9()});
}

// A scrambled file that lost its second record line (line 5): the third record, now line 5,
// descrambles to noise.
std::string LostLine() {
    const std::string plain = fwtest::Text(
        {"QT-418 main unit", "Release 5.00", fwtest::Header(),
         fwtest::S2(0x000, fwtest::Bytes(200, 3, 5)), fwtest::S2(0x180, fwtest::Bytes(64, 9, 3)),
         fwtest::S2(0x200, fwtest::Bytes(64, 1, 7)), fwtest::EndS9()});
    std::vector<std::string> lines = firmware::SplitSflLines(fwtest::Scrambled(plain));
    lines.erase(lines.begin() + 4);
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

struct FileFaultRow {
    const char* name;
    // Makes the row's files in `dir` and returns qt418's arguments after "write FILE".
    std::function<std::vector<std::string>(const std::string& dir, std::string& file)> make;
    std::vector<std::string> words;        // each found in standard error
    bool asNobody = false;                 // a folder that root could search anyway
    std::vector<std::string> absent = {};  // words that must not be said
};

class FileFaults : public ::testing::TestWithParam<FileFaultRow> {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("qt418_faults_" + std::to_string(::getpid()) + "_" + GetParam().name);
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "config");
        // Readable by nobody as well, for the rows run as nobody.
        fs::permissions(dir_, fs::perms::all);
        const char* old = std::getenv("XDG_CONFIG_HOME");
        oldConfig_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        ASSERT_TRUE(sim_.start()) << sim_.errorText();
    }
    void TearDown() override {
        sim_.stop();
        if (oldConfig_)
            ::setenv("XDG_CONFIG_HOME", oldConfig_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        fs::permissions(dir_ / "config", fs::perms::all, ec);
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
    std::optional<std::string> oldConfig_;
    radiosim::RadioSim sim_;
};

std::string Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    return path;
}

TEST_P(FileFaults, RefusedWithItsWordsAndNothingSent) {
    const FileFaultRow& row = GetParam();
    std::string file = (dir_ / "KP207_V0500.SFL").string();
    const std::vector<std::string> extra = row.make(dir_.string(), file);

    // In the row's folder, where the key file lookup starts.
    std::vector<std::string> args = {"/usr/bin/env", "-C", dir_.string(), QT418_PATH,
                                     "write",        file, "--port",      sim_.slavePath(),
                                     "--yes"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (row.asNobody) {
        if (::geteuid() == 0) {
            args.insert(args.begin(),
                        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        } else {
            fs::permissions(dir_ / "config", fs::perms::none);
        }
    }
    clitest::ChildProcess child;
    ASSERT_TRUE(child.Start(args));
    // A regression that blocks on a FIFO ends here as a time-out, not as a hung test.
    const int status = child.Wait(60s);
    EXPECT_EQ(status, kExitBadFile) << child.out << child.err;
    for (const std::string& words : row.words) {
        EXPECT_NE(child.err.find(words), std::string::npos) << words << "\n---\n" << child.err;
    }
    for (const std::string& words : row.absent) {
        EXPECT_EQ(child.err.find(words), std::string::npos) << words << "\n---\n" << child.err;
    }
    EXPECT_NE(child.err.find("Nothing was sent."), std::string::npos) << child.err;
    EXPECT_EQ(sim_.counters().bytesReceived, 0u);
}

const FileFaultRow kRows[] = {
    {"DamagedScrambledFile",
     [](const std::string&, std::string& file) {
         Write(file, LostLine());
         return std::vector<std::string>{};
     },
     {"KP207_V0500.SFL\" is damaged or cut short: line 5 does not descramble into text"}},
    {"RecordsWithoutDataBytes",
     [](const std::string&, std::string& file) {
         Write(file, fwtest::Text({"Release 0", fwtest::Header(), "S204000000FB", "S204000001FA",
                                   fwtest::EndS9()}));
         return std::vector<std::string>{};
     },
     {"holds data records, but none of them carries a data byte: it is no firmware and cannot be "
      "written."}},
    {"NulInARecord",
     [](const std::string&, std::string& file) {
         Write(file, fwtest::Text({"Release 0", fwtest::Header(),
                                   std::string("S1050000\0A11FC", 14), fwtest::EndS9()}));
         return std::vector<std::string>{};
     },
     {"'$\\x00A' is not a valid integer value"}},
    {"FifoAsFirmwareFile",
     [](const std::string&, std::string& file) {
         fwtest::MakeFifo(file);
         return std::vector<std::string>{};
     },
     {"KP207_V0500.SFL\": it is a FIFO (named pipe), not a regular file."}},
    {"FifoAsKeyFile",
     [](const std::string& dir, std::string& file) {
         Write(file, Plain());
         fwtest::MakeFifo(dir + "/own.key");
         return std::vector<std::string>{"--key", dir + "/own.key"};
     },
     {"own.key\" cannot be used: it is a FIFO (named pipe), not a regular file."}},
    {"DeviceAsFirmwareFile",
     [](const std::string&, std::string& file) {
         file = "/dev/zero";
         return std::vector<std::string>{};
     },
     {"\"/dev/zero\": it is a character device, not a regular file."}},
    {"FileOver16MiB",
     [](const std::string&, std::string& file) {
         Write(file, Plain());
         fs::resize_file(file, 16u * 1024 * 1024 + 1);
         return std::vector<std::string>{};
     },
     {"KP207_V0500.SFL\" is larger than 16 MiB"}},
    {"DanglingLinkAsKeyFile",
     [](const std::string& dir, std::string& file) {
         Write(file, fwtest::Scrambled(Plain()));
         fs::create_symlink(dir + "/gone.key", dir + "/PLV724.key");
         return std::vector<std::string>{};
     },
     {"PLV724.key\" cannot be used: it is a symbolic link to \"",
      "gone.key\", which does not exist.", "no other key table is used in its place."}},
    {"LoopingLinkAsKeyFile",
     [](const std::string& dir, std::string& file) {
         Write(file, fwtest::Scrambled(Plain()));
         fs::create_symlink(dir + "/PLV724.key", dir + "/PLV724.key");
         return std::vector<std::string>{};
     },
     {"PLV724.key\" cannot be used: it cannot be opened (Too many levels of symbolic links)."}},
    {"ConfigurationFolderThatCannotBeSearched",
     [](const std::string& dir, std::string& file) {
         Write(file, fwtest::Scrambled(Plain()));
         // Searchable by its owner only; the row runs as another user.
         fs::create_directories(dir + "/config/PLV724");
         fs::permissions(dir + "/config", fs::perms::owner_all);
         return std::vector<std::string>{};
     },
     {"config/PLV724/PLV724.key\" cannot be used: whether it is there cannot be told (Permission "
      "denied)."},
     true},
    {"ForeignTableWithKeyOption",
     [](const std::string& dir, std::string& file) {
         Write(file, fwtest::Scrambled(Plain()));
         Write(dir + "/own.key", fwtest::KeyFileText(fwtest::OwnKeyTable()));
         return std::vector<std::string>{"--key", dir + "/own.key"};
     },
     {"does not descramble into S-records with the key table of \"",
      "own.key\". Give the key file that holds the file's table instead."},
     false,
     {"looked for", "working folder", "configuration folder"}},
};

void PrintTo(const FileFaultRow& row, std::ostream* os) {
    *os << row.name;
}

INSTANTIATE_TEST_SUITE_P(Table, FileFaults, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FileFaultRow>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
