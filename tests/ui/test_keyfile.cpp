// Scrambled files through the real window: the committed fixture of the built-in table, a key
// file of the test's own, and what a broken key file, a foreign table and a file without data
// meet at selection and at WRITE.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "UiTestSupport.h"
#include "plv724/firmware/KeyTable.h"
#include "plv724/firmware/SflFile.h"
#include "plv724/firmware/SflLines.h"
#include "plv724/radio/U_Radio.h"
#include "plv724/ui/StringGrid.h"
#include "plv724/ui/fw.h"
#include "tests/firmware/SflTestFiles.h"
#include "tools/radiosim/RadioSim.h"

namespace {

// Runs the real main window against a simulated radio with plain, scrambled and broken SFL files.
// The tests fill the temporary working folder first, queue the answers for the expected message
// boxes next, and only then build the window, because its construction already reads the folder
// and shows the top file. A WRITE is a click that returns once the procedure is over, so the
// recorded boxes, the simulator's counters and its memory can be read straight afterwards. The
// fixture class shares the port map, the folder, the box recorder and the simulator; the
// parameterised rows reuse it for files refused at both selection and WRITE.
const QString kDataDir = QStringLiteral(QT418_TEST_DATA_DIR);
// The memo's last line for the fixture. The message panel after a write shows a different sum for
// the same file, 05F915D7 against 07F715D7 here, so a changed fixture needs both expectations
// changed.
const char* const kFixtureChecksum = "     [CHECK SUM]    07F715D7";

QByteArray Fixture(const char* name) {
    return uitest::ReadFile(kDataDir + u'/' + QLatin1String(name));
}

// The two lines ahead of the header line are the ones the memo still shows when the records cannot
// be read. The records start at 0x000 and 0x180.
std::string Plain() {
    return fwtest::Text({"QT-418 main unit", "Release 4.00", fwtest::Header(),
                         fwtest::S2(0x000, fwtest::Bytes(200, 3, 5)),
                         fwtest::S2(0x180, fwtest::Bytes(64, 9, 3)), fwtest::EndS9()});
}

// The windows are locals of the test bodies, so they are gone before TearDown stops the simulator.
class KeyFileThroughWindow : public ::testing::Test {
protected:
    // Replaces the simulator with a new one and points COM port 1 at it. The old one is stopped
    // first because make_unique builds the new simulator before the assignment destroys the old.
    // The helper returns void since the ASSERT_ macros leave it with a plain return.
    void Plug(radiosim::Options options = {}) {
        if (sim)
            sim->stop();
        sim = std::make_unique<radiosim::RadioSim>(std::move(options));
        ASSERT_TRUE(sim->start()) << sim->errorText();
        ports.Map(1, sim->slavePath());
    }
    // The pointer is null in a test that never plugs a radio in, such as the one on special key
    // files.
    void TearDown() override {
        if (sim)
            sim->stop();
    }
    void Put(const QString& folderPath, const char* name, const std::string& text) {
        uitest::WriteFile(QDir(folderPath).filePath(QLatin1String(name)),
                          QByteArray::fromStdString(text));
    }
    // Takes what follows the last newline: "QT-418 main unit\nRelease 4.00" gives "Release 4.00",
    // and a text that ends in a newline gives an empty string.
    static QString LastMemoLine(TfrmMain& w) { return w.Memo1->toPlainText().section(u'\n', -1); }
    // Row 0 holds the titles, so row 1 is the first file. The click handler is called directly,
    // which reads the file again even if that row is already highlighted.
    static void Reselect(TfrmMain& w) {
        w.grdFileList->SetRow(1);
        w.grdFileListClick();
    }
    // Compares from the start of the memory for the length of the image; what lies behind the
    // image is not looked at. The size check has to be fatal, because std::equal with three
    // iterators would otherwise read past the end of mat.
    void ExpectMatHolds(const firmware::FirmwareImage& image) {
        const auto mat = sim->mat();
        ASSERT_GE(mat.size(), image.bytes.size());
        EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), mat.begin()));
    }
    // WRITE with a file that cannot be written: its error, and not a byte on the line.
    void ExpectWriteRefused(TfrmMain& w, const std::string& text) {
        // A new simulator starts its counters afresh, so the zeros expected below speak of this
        // click alone.
        Plug();
        // A refused file leaves WRITE enabled; the refusal comes from the click itself.
        ASSERT_TRUE(w.btnWRITE->isEnabled());
        const std::size_t before = boxes.Shown().size();
        // The answer has to be queued before the click, which returns only after the box has been
        // answered.
        boxes.Answer(dialogs::Answer::Ok);
        w.btnWRITE->click();
        ASSERT_EQ(boxes.Shown().size(), before + 1);
        EXPECT_EQ(boxes.Shown().back().text.toStdString(), text);
        EXPECT_EQ(boxes.Shown().back().icon, dialogs::Icon::Error);
        EXPECT_EQ(sim->counters().bytesReceived, 0u);
        EXPECT_EQ(sim->counters().erases, 0u);
        // After the refusal the window takes input again and the radio object holds no port.
        EXPECT_TRUE(w.isEnabled());
        EXPECT_EQ(w.Radio().RadioPort(), nullptr);
    }

    uitest::ComMap ports;
    // Building a WorkFolder makes it the current directory, so a test that builds a second one
    // sets the directory back by hand.
    uitest::WorkFolder folder;
    uitest::AnsweredBoxes boxes;
    // Declared last and so destroyed first, while the port map that refers to its path still
    // exists.
    std::unique_ptr<radiosim::RadioSim> sim;
};

// The fixture scrambled once with the built-in table. A block refused in the first attempt:
// the second attempt reads the file from key position 0 again and programs the same image.
// The selection after the write must start at 0 too: the write left the position elsewhere.
TEST_F(KeyFileThroughWindow, ScrambledFixtureShowsItsChecksumAndWriteProgramsItsImageAgain) {
    uitest::WriteFile(folder.File("KP207_V0150.SFL"), Fixture("KP207_V0150.SFL"));
    // With block 1 as occurrence 2, block 0 is accepted before the refusal. The first attempt
    // therefore fails with part of the image already programmed.
    radiosim::Options refuseBlockOne;
    radiosim::CommandFault refused;
    refused.command = 0x50;
    refused.kind = radiosim::ReplyFault::ErrorCode;
    refused.occurrence = 2;  // block 1 of the first attempt
    refused.errorCode = radiosim::kErrProgramming;
    refuseBlockOne.commandFaults = {refused};
    Plug(refuseBlockOne);

    TfrmMain w;
    // The message is evaluated only when the assertion fails, and then there is at least one box
    // to index.
    ASSERT_TRUE(boxes.Shown().empty()) << boxes.Shown()[0].text.toStdString();
    EXPECT_EQ(LastMemoLine(w), kFixtureChecksum);
    EXPECT_TRUE(w.Memo1->toPlainText().startsWith("QT-418 main unit firmware KP207 V1.50\n"));
    ASSERT_NE(w.State().keyPos, 0);  // a pass leaves the position where it ended

    bool replugged = false;
    // The click on WRITE below does not return until both attempts are over, so the cable steps
    // between them have to come from a timer that fires while the procedure processes events.
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // One recorded box means that the first attempt has failed. The flag keeps the later ticks
        // from cycling the power again in the middle of the second attempt.
        if (boxes.Shown().size() == 1 && !replugged) {  // the user redoes the cable steps
            sim->powerCycle();
            replugged = true;
        }
    });
    watch.start();
    // One answer for "Problem on COM port" and one for the closing "Ok ?", in that order.
    boxes.Answer(dialogs::Answer::Ok);
    boxes.Answer(dialogs::Answer::Ok);
    w.btnWRITE->click();
    watch.stop();

    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[0].text, "Problem on COM port");
    EXPECT_EQ(boxes.Shown()[1].text, "Ok ?");
    // One erase for each attempt: the retry starts over and does not resume at the refused block.
    EXPECT_EQ(sim->counters().erases, 2u);
    // The expected image is built from the unscrambled copy of the fixture with a key position of
    // its own, so it depends neither on the descrambling nor on the window's state.
    int keyPos = 0;
    ExpectMatHolds(
        firmware::BuildFirmwareImage((kDataDir + "/KP207_V0150_plain.SFL").toStdString(), keyPos));
    EXPECT_TRUE(w.Label1->text().startsWith(QStringLiteral("CHECKSUM\n        05F915D7 (PC)\n")))
        << w.Label1->text().toStdString();

    // Only a position other than 0 makes the selection below a test of the reset.
    ASSERT_NE(w.State().keyPos, 0);
    Reselect(w);
    EXPECT_EQ(LastMemoLine(w), kFixtureChecksum);
    EXPECT_EQ(boxes.Shown().size(), 2u);
}

// A key file beside the files, holding a table of the test's own; Browse looks again in the
// new folder, and a key file in the configuration folder serves every folder without one.
TEST_F(KeyFileThroughWindow, KeyFileOfTheFolderOrConfigurationReadsFilesScrambledWithIt) {
    const firmware::KeyTable own = fwtest::OwnKeyTable();
    firmware::KeySource ownKey;
    ownKey.table = own;
    int keyPos = 0;
    // The unscrambled text gives the image and the checksum that both scrambled copies must lead
    // to.
    const firmware::FirmwareImage image = firmware::BuildFirmwareImageFromText(Plain(), keyPos);
    const QString checksum =
        QString::fromStdString(firmware::FormatDisplayChecksum(image.imageSum));

    uitest::WorkFolder keyed;  // now the current directory
    Put(keyed.Path(), "KP207_V0400.SFL", fwtest::Scrambled(Plain(), own));
    Put(keyed.Path(), "PLV724.key", fwtest::KeyFileText(own));
    // The window starts in the folder without a key file; the one that has it is reached through
    // Browse later.
    QDir::setCurrent(folder.Path());
    Put(folder.Path(), "KP207_V0400.SFL", fwtest::Scrambled(Plain(), own));
    Plug();

    boxes.Answer(dialogs::Answer::Ok);
    TfrmMain w;
    ASSERT_EQ(boxes.Shown().size(), 1u);  // no key file here: the built-in table cannot read it
    EXPECT_NE(boxes.Shown()[0].text.toStdString().find(
                  "was scrambled with a key table that this program does not have"),
              std::string::npos);
    EXPECT_EQ(w.Memo1->toPlainText(), "QT-418 main unit\nRelease 4.00");

    boxes.Pick(keyed.Path());
    w.btnBrowseClick();
    // Still the one box from the start: the same scrambled content now reads without an error.
    EXPECT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(w.State().key.file, QDir(w.WorkingFolder()).filePath("PLV724.key").toStdString());
    EXPECT_EQ(LastMemoLine(w), checksum);

    boxes.Answer(dialogs::Answer::Ok);
    w.btnWRITE->click();
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[1].text, "Ok ?");
    ExpectMatHolds(image);

    // The same table from the configuration folder, for a folder without a key file.
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    QTemporaryDir configDir;
    // The path is compared as a string further down, so symbolic links in the temporary path are
    // resolved beforehand.
    const QString configPath = QDir(configDir.path()).canonicalPath();
    QDir(configPath).mkpath("PLV724");
    Put(configPath + "/PLV724", "PLV724.key", fwtest::KeyFileText(own));
    // The variable points to the new folder only while Browse looks for a table, and is then put
    // back for the tests that follow in this process.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configPath));
    boxes.Pick(folder.Path());
    w.btnBrowseClick();
    qputenv("XDG_CONFIG_HOME", oldConfig);
    EXPECT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(w.State().key.file, (configPath + "/PLV724/PLV724.key").toStdString());
    EXPECT_EQ(LastMemoLine(w), checksum);
}

// A key file that exists but cannot be parsed stops scrambled files, at selection and at WRITE,
// with a message that gives the key file's path, line and offending pair. Plain files are not
// affected.
TEST_F(KeyFileThroughWindow, MalformedKeyFileRefusesScrambledFilesAndNamesItself) {
    uitest::WriteFile(folder.File("KP207_V0150.SFL"), Fixture("KP207_V0150.SFL"));
    uitest::WriteFile(folder.File("KP207_V0100.SFL"), QByteArray::fromStdString(Plain()));
    uitest::WriteFile(folder.File("PLV724.key"), "# the owner's table\n79 7D 5E 76 62 73 9G\n");
    boxes.Answer(dialogs::Answer::Ok);
    TfrmMain w;
    ASSERT_EQ(w.grdFileList->Cell(0, 1), "KP207_V0150.SFL");
    const std::string keyFile = QDir(w.WorkingFolder()).filePath("PLV724.key").toStdString();
    const std::string text =
        "\"KP207_V0150.SFL\" is scrambled, and the key table to read it with cannot be used. The "
        "key file \"" +
        keyFile +
        "\" cannot be used: line 2: \"9G\" is not a pair of hexadecimal digits. Correct the key "
        "file or remove "
        "it; no other key table is used in its place.";
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text.toStdString(), text);
    EXPECT_EQ(w.Memo1->toPlainText(),
              "QT-418 main unit firmware KP207 V1.50\nTest fixture: scrambled once with the "
              "built-in key table\n");
    ExpectWriteRefused(w, text);

    // A plain file needs no table and still reads and shows.
    w.grdFileList->SetRow(2);
    w.grdFileListClick();
    // The two boxes are those of the selection and of the refused WRITE; the plain file added
    // none.
    EXPECT_EQ(boxes.Shown().size(), 2u);
    EXPECT_TRUE(LastMemoLine(w).startsWith("     [CHECK SUM]    "));
}

// Releases whatever waits on the FIFOs of a test, once `limit` has passed: a regression then
// fails the test instead of hanging it.
class FifoWatchdog {
public:
    // The thread starts running Watch during construction, so it has to be the last member
    // initialised.
    FifoWatchdog(std::vector<QString> fifos, std::chrono::seconds limit)
        : fifos_(std::move(fifos)), thread_([this, limit] { Watch(limit); }) {}
    // The flag is set under the mutex so that the waiting thread cannot miss it. The inner scope
    // then releases the lock, because Watch needs it to leave its wait; joining with the lock held
    // would never end.
    ~FifoWatchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    bool Fired() const { return fired_; }

private:
    // With a predicate, wait_for returns the predicate's value: true if the destructor came before
    // the limit, and then the thread ends without touching a FIFO. Otherwise it goes over the
    // FIFOs every 50 ms until stopped, since a released window may block again on the next open.
    void Watch(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, limit, [this] { return stop_; }))
            return;
        fired_ = true;
        while (!wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stop_; })) {
            for (const QString& fifo : fifos_) {
                // Opening a FIFO for reading and writing supplies the missing peer to whoever is
                // blocked opening it, and closing it ends a blocked read. O_NONBLOCK keeps the
                // watchdog from waiting itself. A path that leads nowhere, like the dangling link,
                // just fails to open.
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        }
    }

    std::vector<QString> fifos_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    // Atomic because the test thread reads it through Fired without taking the mutex.
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

// A FIFO named PLV724.key, or like an SFL file, never stops the window from starting; a key
// file that is there but leads nowhere is named, not passed over for the configuration
// folder's table.
TEST_F(KeyFileThroughWindow, SpecialKeyFilesAreNamedAndFifosNeverBlock) {
    // A well-formed key file waits in the configuration folder, so a window that passed over the
    // broken one would show up by a different key.file.
    const QString configPath = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("PLV724");
    QDir().mkpath(configPath);
    Put(configPath, "PLV724.key", fwtest::KeyFileText(fwtest::OwnKeyTable()));
    uitest::WriteFile(folder.File("KP207_V0150.SFL"), Fixture("KP207_V0150.SFL"));
    const QString fifoSfl = folder.File("KP207_V0900.SFL");
    const QString key = folder.File("PLV724.key");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoSfl).constData(), 0600), 0);
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string what;
    };
    const Case cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(key).constData(), 0600), 0); },
         "it is a FIFO (named pipe), not a regular file."},
        {"dangling link", [&] { ASSERT_TRUE(QFile::link(folder.File("gone.key"), key)); },
         "it is a symbolic link to \"" + folder.File("gone.key").toStdString() +
             "\", which does not exist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the key file of the previous case, because mkfifo and link both fail on an
        // existing name. Removing a link removes the link itself, not its target.
        QFile::remove(key);
        c.make();
        const std::size_t before = boxes.Shown().size();
        // Built before the window, so that it can release the constructor, and destroyed after it.
        FifoWatchdog watchdog({key, fifoSfl}, std::chrono::seconds(60));
        boxes.Answer(dialogs::Answer::Ok);
        TfrmMain w;
        ASSERT_FALSE(watchdog.Fired()) << "the window waited on a FIFO";
        // The title row and the one regular file.
        EXPECT_EQ(w.grdFileList->RowCount(), 2);  // the FIFO named like an SFL file is not listed
        EXPECT_EQ(w.grdFileList->Cell(0, 1), "KP207_V0150.SFL");
        const std::string keyFile = QDir(w.WorkingFolder()).filePath("PLV724.key").toStdString();
        EXPECT_EQ(w.State().key.file, keyFile);
        ASSERT_EQ(boxes.Shown().size(), before + 1);
        EXPECT_EQ(
            boxes.Shown().back().text.toStdString(),
            "\"KP207_V0150.SFL\" is scrambled, and the key table to read it with cannot be used. "
            "The "
            "key file \"" +
                keyFile + "\" cannot be used: " + c.what +
                " Correct the key file or remove it; no other key table is used in its place.");
    }
    QFile::remove(key);
    QFile::remove(QDir(configPath).filePath("PLV724.key"));  // the folder is shared by the tests
}

struct RefusedFile {
    // Also the last part of the test's name, so it has to be unique and made of letters and
    // digits.
    const char* name;
    std::string text;
    // A "{folders}" in this text is replaced while the test runs, because the folders are not
    // known when the table is built.
    const char* what;  // the error after the quoted file name
};

// Found by GoogleTest through argument-dependent lookup; without it a failure would print the raw
// bytes of the struct.
void PrintTo(const RefusedFile& c, std::ostream* os) {
    *os << c.name;
}

class RefusedAtSelectionAndWrite : public KeyFileThroughWindow,
                                   public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(RefusedAtSelectionAndWrite, ErrorIsShownAndNothingReachesTheRadio) {
    uitest::WriteFile(folder.File("KP207_V0500.SFL"), QByteArray::fromStdString(GetParam().text));
    boxes.Answer(dialogs::Answer::Ok);
    TfrmMain w;
    std::string text = "\"KP207_V0500.SFL\"" + std::string(GetParam().what);
    const std::string folders = "in " + QDir::toNativeSeparators(w.WorkingFolder()).toStdString() +
                                " or in " + qgetenv("XDG_CONFIG_HOME").toStdString() + "/PLV724.";
    // The 9 is the length of "{folders}". Rows without the placeholder keep their text.
    if (const auto at = text.find("{folders}"); at != std::string::npos)
        text.replace(at, 9, folders);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text.toStdString(), text);
    EXPECT_FALSE(LastMemoLine(w).startsWith("     [CHECK SUM]"));
    ExpectWriteRefused(w, text);
}

// A scrambled file that lost its second record line: the third, now line 5, is noise.
std::string Damaged() {
    const std::string plain = fwtest::Text(
        {"QT-418 main unit", "Release 4.00", fwtest::Header(),
         fwtest::S2(0x000, fwtest::Bytes(200, 3, 5)), fwtest::S2(0x180, fwtest::Bytes(64, 9, 3)),
         fwtest::S2(0x200, fwtest::Bytes(64, 1, 7)), fwtest::EndS9()});
    std::vector<std::string> lines = firmware::SplitSflLines(fwtest::Scrambled(plain));
    lines.erase(lines.begin() + 4);  // the second record
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// Shared by the plain and the scrambled row: a scrambled file is judged by its descrambled lines.
const char* const kNoData =
    " holds no data record (S1, S2 or S3) after its marker line: it is no firmware and cannot be "
    "written.";

// In the row without data bytes, S204000000FB has the count 04, which covers three address bytes
// and the checksum and leaves nothing for data. The checksums are valid, 0xFF - 0x04 = 0xFB and
// 0xFF - 0x05 = 0xFA, so the missing data is the only reason for the refusal.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedAtSelectionAndWrite,
    ::testing::Values(RefusedFile{"ForeignTable", fwtest::Scrambled(Plain(), fwtest::OwnKeyTable()),
                                  " was scrambled with a key table that this program does not "
                                  "have: it does not descramble "
                                  "into S-records with the built-in key table. A key file named "
                                  "PLV724.key that holds the "
                                  "file's table is looked for {folders}"},
                      RefusedFile{"PlainWithoutData",
                                  fwtest::Text({"Release 0", fwtest::Header(), fwtest::EndS9()}),
                                  kNoData},
                      RefusedFile{"PlainWithoutDataBytes",
                                  fwtest::Text({"Release 0", fwtest::Header(), "S204000000FB",
                                                "S204000100FA", fwtest::EndS9()}),
                                  " holds data records, but none of them carries a data byte: it "
                                  "is no firmware and cannot be written."},
                      RefusedFile{"DamagedScrambled", Damaged(),
                                  " is damaged or cut short: line 5 does not descramble into text, "
                                  "and no line after it would either. Take a fresh copy of the "
                                  "file."},
                      RefusedFile{"ScrambledWithoutData",
                                  fwtest::Scrambled(fwtest::Text({"Release 0", fwtest::Header(), "",
                                                                  fwtest::EndS9()})),
                                  kNoData}),
    [](const ::testing::TestParamInfo<RefusedFile>& row) { return std::string(row.param.name); });

}  // namespace
