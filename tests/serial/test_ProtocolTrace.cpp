// The trace file is opened without waiting: a FIFO at its path (put there after any check) is
// refused at once instead of holding the program until a reader comes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/ProtocolTrace.h"

namespace {

// Gives each test a new folder of its own under /tmp and removes it afterwards with all it holds.
class TraceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/qt418-trace-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

TEST_F(TraceFileTest, AFifoIsRefusedAtOnceWithOrWithoutAReader) {
    const std::string fifo = dir + "/swapped.trace";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        platform::ProtocolTrace trace;
        EXPECT_FALSE(trace.open(fifo, {}));
        EXPECT_FALSE(trace.isOpen());
        EXPECT_NE(trace.errorText().find(fifo), std::string::npos) << trace.errorText();
    }
    // With a reader present the system lets a writer open the FIFO, so the refusal below must come
    // from the kind of file. O_NONBLOCK lets this open return without a writer.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        platform::ProtocolTrace trace;
        EXPECT_FALSE(trace.open(fifo, {}));
        EXPECT_NE(trace.errorText().find("a pipe"), std::string::npos) << trace.errorText();
    }
    char byte = 0;
    // Zero means no writer holds the pipe and -1 that nothing waits; 1 would mean a byte was
    // written.
    EXPECT_LE(::read(reader, &byte, 1), 0);  // nothing reached the pipe
    ::close(reader);
}

TEST_F(TraceFileTest, AnEarlierSessionsTraceIsKeptAndAppendedTo) {
    const std::string path = dir + "/kept.trace";
    std::ofstream(path) << "earlier session\n";
    {
        // The inner scope ends the trace before the file is read back.
        platform::ProtocolTrace trace;
        ASSERT_TRUE(trace.open(path, {})) << trace.errorText();
        EXPECT_TRUE(trace.isOpen());
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().rfind("earlier session\n", 0), 0u);
    EXPECT_GT(text.str().size(), std::string("earlier session\n").size());
}

}  // namespace
