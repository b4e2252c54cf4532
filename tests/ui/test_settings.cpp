// The COM port number: its conversion, the settings file, and the probing at first start.
#include <gtest/gtest.h>

#include <QLabel>

#include "UiTestSupport.h"
#include "plv724/app/Settings.h"
#include "plv724/radio/MainState.h"
#include "plv724/radio/U_Radio.h"
#include "plv724/ui/fw.h"

namespace {

TEST(StrToInt32, DecimalAndFailureCasesExactlyHexadecimalFormsAccepted) {
    struct Case {
        const char* text;
        // An empty optional marks text that is no number, so a failure stays distinct from the
        // valid result 0.
        std::optional<std::int32_t> value;
    };
    // Leading spaces are skipped, but a leading tab or a trailing space makes the text invalid.
    // Hexadecimal digits fill all 32 bits, so $FFFFFFFF wraps to -1, while $100000000 needs a 33rd
    // bit and fails. Decimal text gets no such wrap: 2147483648 is one past the largest value and
    // is refused.
    const std::vector<Case> cases = {
        {"3", 3}, {"12", 12}, {"0", 0}, {"-4", -4}, {"+7", 7}, {"  5", 5}, {"007", 7},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {"$1F", 31}, {"x1f", 31}, {"X10", 16}, {"0x0A", 10}, {"0XfF", 255}, {"-$10", -16},
        {"$FFFFFFFF", -1}, {"$80000000", INT32_MIN},
        {"", std::nullopt}, {" ", std::nullopt}, {"abc", std::nullopt}, {"5 ", std::nullopt},
        {"1a", std::nullopt}, {"2147483648", std::nullopt}, {"-2147483649", std::nullopt},
        {"$", std::nullopt}, {"0x", std::nullopt}, {"$100000000", std::nullopt}, {"-", std::nullopt},
        {"\t5", std::nullopt}, {"3.0", std::nullopt}, {"$G", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(app::StrToInt32(c.text), c.value) << '"' << c.text << '"';
}

TEST(LoadSettings, FirstLineOnlyAnythingElseIsOne) {
    struct Case {
        QByteArray content;
        int number;
    };
    // A carriage return alone does not end the line: "1\r2" reads as 12. "\r\n5" has an empty
    // first line, so it gives 1 and the 5 is not reached. The character 0x1A ends the text, which
    // leaves 4; the literal is split there so that the 9 does not join the hex escape.
    const std::vector<Case> cases = {
        {"3", 3}, {"12", 12}, {"7\r\n3\r\nmore", 7}, {"7\n", 7}, {"abc", 1}, {"", 1},
        {"\r\n5", 1}, {"4\x1A" "9", 4}, {"1\r2", 12}, {"-3", -3}, {"$A", 10}, {"6 ", 1},
    };
    for (const Case& c : cases) {
        uitest::WorkFolder folder;
        uitest::WriteFile(folder.File("PLV724.ini"), c.content);
        TMainState state;
        state.settingsPath = "PLV724.ini";
        // No case expects 99, so a number that was left untouched would show.
        state.comPortNumber = 99;
        // True means that the file was read, not that it held a number: "abc" returns true as well
        // and sets 1.
        EXPECT_TRUE(app::LoadSettings(state));
        EXPECT_EQ(state.comPortNumber, c.number) << c.content.toStdString();
        EXPECT_EQ(uitest::ReadFile(folder.File("PLV724.ini")), c.content);  // never rewritten
    }
}

TEST(LoadSettings, MissingFileLeavesTheNumber) {
    uitest::WorkFolder folder;
    TMainState state;
    state.settingsPath = "PLV724.ini";
    state.comPortNumber = 5;
    EXPECT_FALSE(app::LoadSettings(state));
    EXPECT_EQ(state.comPortNumber, 5);
    // A folder of that name is no file to read either.
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("PLV724.ini")));
    EXPECT_FALSE(app::LoadSettings(state));
    EXPECT_EQ(state.comPortNumber, 5);
}

TEST(SaveSettings, DecimalWithoutLineEnd) {
    uitest::WorkFolder folder;
    TMainState state;
    state.settingsPath = "PLV724.ini";
    // Going from 10 to 0 makes the text shorter, so a save that did not cut off the old content
    // would leave "00".
    for (int n : {3, 10, 0, -2}) {
        state.comPortNumber = n;
        EXPECT_TRUE(app::SaveSettings(state));
        EXPECT_EQ(uitest::ReadFile(folder.File("PLV724.ini")), QByteArray::number(n));
    }
    state.settingsPath = "no-such-folder/PLV724.ini";
    EXPECT_FALSE(app::SaveSettings(state));
}

// These members are built before the test body and outlive the windows made in it. The TfrmMain
// constructor itself picks the port, so ports, files and box answers must be set up before a
// window is created.
class StartupPortTest : public ::testing::Test {
protected:
    uitest::ComMap ports;
    uitest::WorkFolder folder;
    uitest::AnsweredBoxes boxes;
};

TEST_F(StartupPortTest, FirstStartProbesAndSavesTheFirstPortThatOpens) {
    uitest::PtyPort com3;
    uitest::PtyPort com5;
    ports.Map(3, com3.Path());
    ports.Map(5, com5.Path());
    TfrmMain w;
    EXPECT_EQ(w.State().comPortNumber, 3);
    EXPECT_EQ(w.Label3->text(), "COM Port:COM3");
    EXPECT_EQ(uitest::ReadFile(folder.File("PLV724.ini")), "3");
    EXPECT_EQ(w.Radio().RadioPort(), nullptr);  // the probe closed it again
}

TEST_F(StartupPortTest, NothingOpensGivesZeroAndSavesNothing) {
    TfrmMain w;
    EXPECT_EQ(w.State().comPortNumber, 0);
    EXPECT_EQ(w.Label3->text(), "COM Port:COM0");
    EXPECT_FALSE(QFile::exists(folder.File("PLV724.ini")));
}

TEST_F(StartupPortTest, SettingsFileWinsWithoutProbing) {
    // COM1 would open, so a probe would give 1 and save it. The labels COM12 and COM7 rule that
    // out; for "abc", which also ends at 1, the unchanged file does.
    uitest::PtyPort com1;
    ports.Map(1, com1.Path());
    struct Case {
        QByteArray content;
        const char* label;
    };
    for (const Case& c : {Case{"12", "COM Port:COM12"}, Case{"abc", "COM Port:COM1"},
                          Case{"7\r\nmore lines\r\n", "COM Port:COM7"}}) {
        uitest::WriteFile(folder.File("PLV724.ini"), c.content);
        TfrmMain w;
        EXPECT_EQ(w.Label3->text(), c.label);
        EXPECT_EQ(uitest::ReadFile(folder.File("PLV724.ini")), c.content);
    }
}

// The port found is used, and the user is told that it cannot be kept for the next start.
TEST_F(StartupPortTest, SettingsNameTakenByAFolderProbesThePortsAndSaysTheSaveFailed) {
    uitest::PtyPort com2;
    ports.Map(2, com2.Path());
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("PLV724.ini")));
    // The answer has to be there first, because the box comes up inside the constructor.
    boxes.Answer(dialogs::Answer::Ok);
    TfrmMain w;
    ASSERT_EQ(boxes.Shown().size(), 1u);
    const auto& box = boxes.Shown().front();
    EXPECT_EQ(box.text, "The COM port number cannot be saved: \"" + folder.File("PLV724.ini") +
                            "\" cannot be written (Is a directory). COM2 is used until the program "
                            "ends; the next start reads the settings file as it is, or looks for a "
                            "port again.");
    EXPECT_EQ(box.icon, dialogs::Icon::Error);
    EXPECT_EQ(w.State().comPortNumber, 2);
    EXPECT_EQ(w.Label3->text(), "COM Port:COM2");
    // The window is not shown here, so isHidden is asked: it reports an explicit hide, whereas
    // isVisible would be false in either case.
    EXPECT_FALSE(w.imgGreen->isHidden());  // the rest of the start-up ran
}

// A start from the menu keeps a probed port in memory: no settings file appears in a folder
// that had none, and none is written to be removed afterwards.
TEST_F(StartupPortTest, MenuStartWritesNoSettingsFile) {
    uitest::PtyPort com4;
    ports.Map(4, com4.Path());
    {
        TfrmMain w(nullptr, app::ProbedPort::InMemoryOnly);
        EXPECT_EQ(w.State().comPortNumber, 4);
        EXPECT_EQ(w.Label3->text(), "COM Port:COM4");
        EXPECT_FALSE(QFile::exists(folder.File("PLV724.ini")));
    }
    // A settings file present is read as at any start.
    uitest::WriteFile(folder.File("PLV724.ini"), "7");
    // COM4 can still be opened, so the label COM7 shows that the file comes before the probe in
    // this mode too.
    TfrmMain w(nullptr, app::ProbedPort::InMemoryOnly);
    EXPECT_EQ(w.Label3->text(), "COM Port:COM7");
    EXPECT_EQ(uitest::ReadFile(folder.File("PLV724.ini")), "7");
    // Leaving out the save is not reported as a failed one.
    EXPECT_TRUE(boxes.Shown().empty());
}

}  // namespace
