/*
 * Tests the stream classes from formatting down to system calls. Number and text formatting and
 * parsing run against sinks and sources in memory, which makes the expected text exact. The small
 * buffers are tested on real pipes and files, where the bytes waiting in a pipe or the
 * descriptor's position show when data really moves. The last tests cover files that cannot be
 * opened or written and a transfer between two processes.
 */
#include "base/SmallBufferStream.h"
#include "base/FileDescriptor.h"
#include "base/FileStream.h"
#include "base/MemoryStream.h"
#include "base/System.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Each call gets a fresh stream and sink, so a base, width or fill set in one case cannot carry
// over into the next.
std::string format(const std::function<void(OutputStream&)>& write)
{
    MemorySink sink;
    OutputStream stream(&sink);
    write(stream);
    return sink.text();
}

// A sink that records the size of every write it is handed.
struct RecordingSink : ByteSink {
    std::vector<size_t> writes;
    std::string bytes;
    bool write(const void* data, size_t size) override
    {
        writes.push_back(size);
        bytes.append(static_cast<const char*>(data), size);
        return true;
    }
};

// A source that hands out its bytes in the pieces it was given.
struct PieceSource : ByteSource {
    std::vector<std::string> pieces;
    std::vector<size_t> asked;
    ssize_t read(void* buffer, size_t size) override
    {
        asked.push_back(size);
        // With no pieces left, 0 tells the reader that the input has ended.
        if (pieces.empty())
            return 0;
        std::string piece = pieces.front();
        pieces.erase(pieces.begin());
        size_t n = std::min(size, piece.size());
        memcpy(buffer, piece.data(), n);
        // A piece larger than the buffer is handed out in parts: its rest goes back to the front
        // and comes with the next read.
        if (n < piece.size())
            pieces.insert(pieces.begin(), piece.substr(n));
        return ssize_t(n);
    }
};

} // namespace

TEST(OutputStream, NumberText)
{
    EXPECT_EQ(format([](auto& s) { s << 255u; }), "255");
    EXPECT_EQ(format([](auto& s) { s << hex << 255u; }), "ff");
    EXPECT_EQ(format([](auto& s) { s << hex << showBase << 255u; }), "0xff");
    EXPECT_EQ(format([](auto& s) { s << oct << showBase << 8u; }), "010");
    EXPECT_EQ(format([](auto& s) { s << oct << 8u; }), "10");
    // A negative int in base sixteen shows its 32-bit pattern, while in decimal it keeps its sign.
    EXPECT_EQ(format([](auto& s) { s << hex << -1; }), "ffffffff");
    EXPECT_EQ(format([](auto& s) { s << -1 << ' ' << -9000000000LL; }), "-1 -9000000000");
    // The base stays in force until another is chosen, unlike the width, which is used up by one
    // item.
    EXPECT_EQ(format([](auto& s) { s << hex << 10u << dec << ' ' << 10u; }), "a 10");
}

TEST(OutputStream, WidthAppliesToOneItem)
{
    EXPECT_EQ(format([](auto& s) { s << setWidth(5) << "ab" << "cd"; }), "   abcd");
    EXPECT_EQ(format([](auto& s) { s << left << setFill('.') << setWidth(5) << "ab" << '|'; }), "ab...|");
    // The width is a minimum: longer text is written whole.
    EXPECT_EQ(format([](auto& s) { s << setWidth(2) << "long"; }), "long");
    EXPECT_EQ(format([](auto& s) { s << setFill('0') << setWidth(4) << 42u; }), "0042");
}

TEST(SmallBufferSink, SmallWritesAreBufferedLargeOnesGoStraight)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FileDescriptor readEnd(fds[0]), writeEnd(fds[1]);
    // Counts the bytes waiting in the pipe, that is, those that have left the sink's buffer.
    auto pending = [&] {
        int n = 0;
        ioctl(readEnd.get(), FIONREAD, &n);
        return n;
    };
    {
        SmallBufferSink sink(writeEnd.get());
        ASSERT_TRUE(sink.write(std::string(127, 'a').data(), 127));
        EXPECT_EQ(pending(), 0);
        // At 128 bytes a write is no longer buffered, and it takes the 127 waiting bytes along:
        // 127 + 128 = 255.
        ASSERT_TRUE(sink.write(std::string(128, 'b').data(), 128));
        EXPECT_EQ(pending(), 255);
        // 255 bytes fill the text area; the 256th overflows and writes all out.
        ASSERT_TRUE(sink.write(std::string(100, 'c').data(), 100));
        // Now 100 + 100 = 200 bytes wait in the buffer, so the pipe's count stays the same.
        ASSERT_TRUE(sink.write(std::string(100, 'd').data(), 100));
        EXPECT_EQ(pending(), 255);
        ASSERT_TRUE(sink.write(std::string(56, 'e').data(), 56));
        EXPECT_EQ(pending(), 255 + 256);
        // The overflow left nothing behind, so this flush adds no bytes.
        ASSERT_TRUE(sink.flush());
        EXPECT_EQ(pending(), 255 + 256);
    }
}

TEST(SmallBufferSink, FailedWriteSetsBad)
{
    // Without this, writing to a pipe that has no reader would end the test program by signal
    // instead of returning an error.
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    FileDescriptor writeEnd(fds[1]);
    SmallBufferSink sink(writeEnd.get());
    OutputStream stream(&sink);
    stream << "lost";
    // The text is only buffered so far; the descriptor is first written, and the error first seen,
    // at the flush.
    EXPECT_TRUE(stream.good());
    stream.flush();
    EXPECT_TRUE(stream.bad());
}

TEST(SmallBufferSink, EndLineFlushes)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FileDescriptor readEnd(fds[0]), writeEnd(fds[1]);
    SmallBufferSink sink(writeEnd.get());
    OutputStream stream(&sink);
    stream << "hello" << endl;
    char text[16] {};
    // The write end is still open, so without the flush by endl this read would wait forever.
    EXPECT_EQ(read(readEnd.get(), text, sizeof text), 6);
    EXPECT_STREQ(text, "hello\n");
}

TEST(SmallBufferSource, ReadsInPiecesOf240AndLargeReadsGoStraight)
{
    TemporaryDirectory dir;
    std::string content;
    for (int i = 0; i < 1000; ++i)
        content += char('a' + i % 26);
    ASSERT_TRUE(writeFile(dir / "data", content));
    FileDescriptor fd = FileDescriptor::open((dir / "data").c_str(), O_RDONLY);
    SmallBufferSource source(fd.get());
    char buffer[1000];
    ASSERT_EQ(source.read(buffer, 10), 10);
    // Only 10 bytes were asked for, but the source fetched a full piece of 240.
    EXPECT_EQ(lseek(fd.get(), 0, SEEK_CUR), 240);
    // A large read takes the 230 buffered bytes, then reads the descriptor itself.
    ASSERT_EQ(source.read(buffer + 10, 500), 500);
    // 230 bytes came from the buffer and 270 from the descriptor: 240 + 270 = 510. Refilling in
    // pieces of 240 would have moved the position to 720.
    EXPECT_EQ(lseek(fd.get(), 0, SEEK_CUR), 510);
    EXPECT_EQ(std::string(buffer, 510), content.substr(0, 510));
}

TEST(InputStream, Integers)
{
    struct Case {
        const char* input;
        NumberBase base;
        bool ok;
        long value;
    };
    // 12abc fails as a whole instead of giving 12, and blanks alone are no number. The 0x prefix
    // is optional in base sixteen, so 0x1f and 1f both give 31.
    const Case cases[] = {
        {"  42 ", NumberBase::decimal, true, 42},
        {"-7", NumberBase::decimal, true, -7},
        {"12abc", NumberBase::decimal, false, 0},
        {"0x1f", NumberBase::hexadecimal, true, 31},
        {"1f", NumberBase::hexadecimal, true, 31},
        {"017", NumberBase::octal, true, 15},
        {"   ", NumberBase::decimal, false, 0},
    };
    for (const auto& c : cases) {
        MemorySource source(c.input);
        InputStream stream(&source);
        stream.setBase(c.base);
        long value = 0;
        stream >> value;
        EXPECT_EQ(!stream.fail(), c.ok) << c.input;
        // After a failure the value is left unchecked, so these cases promise nothing about it.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.input;
        }
    }
}

TEST(InputStream, IntegerWordIsAtMost15Characters)
{
    MemorySource source("1234567890123456789");
    InputStream stream(&source);
    long value = 0;
    stream >> value;
    EXPECT_FALSE(stream.fail());
    EXPECT_EQ(value, 123456789012345L);
    // The four digits beyond the limit stay in the stream and are read as a number of their own.
    stream >> value;
    EXPECT_EQ(value, 6789);
}

TEST(InputStream, WordsStopAtWhiteSpaceAndWidth)
{
    MemorySource source("  alpha\tbeta\ngamma");
    InputStream stream(&source);
    std::string word;
    stream >> word;
    EXPECT_EQ(word, "alpha");
    // A width of 3 yields two characters, one fewer than the width, and holds for one word only:
    // the next reads give ta and then all of gamma.
    stream.setWidth(3);
    stream >> word;
    EXPECT_EQ(word, "be");
    stream >> word;
    EXPECT_EQ(word, "ta");
    stream >> word;
    EXPECT_EQ(word, "gamma");
    // Reaching the end of the input while reading gamma is no failure; only the next read, which
    // finds no word, fails.
    EXPECT_FALSE(stream.fail());
    stream >> word;
    EXPECT_TRUE(stream.fail());
    EXPECT_TRUE(stream.eof());
}

TEST(InputStream, LastLineWithoutLineEndFails)
{
    MemorySource source("first\nlast");
    InputStream stream(&source);
    std::string line;
    stream.readLine(line);
    EXPECT_EQ(line, "first");
    EXPECT_TRUE(stream.good());
    // Unlike std::getline, this fails on a last line without a line end although it delivers the
    // text, so a loop that stops at the failure must still look at the line.
    stream.readLine(line);
    EXPECT_EQ(line, "last");
    EXPECT_TRUE(stream.fail());
    EXPECT_TRUE(stream.eof());
}

TEST(InputStream, ShortBlockReadFailsAndCounts)
{
    PieceSource source;
    source.pieces = {"abc", "de"};
    InputStream stream(&source);
    char buffer[8];
    // One block read spans several source reads: abc and the d of the second piece make four
    // bytes, which leaves only e for the next block.
    stream.readBlock(buffer, 4);
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(stream.lastCount(), 4u);
    stream.readBlock(buffer, 4);
    EXPECT_TRUE(stream.fail());
    EXPECT_EQ(stream.lastCount(), 1u);
    EXPECT_EQ(buffer[0], 'e');
}

TEST(TeeSink, BothDestinationsGetEveryByte)
{
    MemorySink first, second;
    TeeSink tee(first, second);
    OutputStream stream(&tee);
    stream << "to both " << 7u;
    EXPECT_EQ(first.text(), "to both 7");
    EXPECT_EQ(second.text(), "to both 7");
}

TEST(OutputFile, WritesClosesAndReportsErrors)
{
    TemporaryDirectory dir;
    OutputFile file;
    ASSERT_TRUE(file.open((dir / "out").c_str()));
    file << "line " << 1u << endl << std::string(300, 'x');
    EXPECT_TRUE(file.close());
    EXPECT_EQ(readFile(dir / "out"), "line 1\n" + std::string(300, 'x'));
    // The parent directory does not exist, so the open must fail.
    EXPECT_FALSE(file.open((dir / "missing/out").c_str()));

    OutputFile full;
    // Every write to /dev/full fails for lack of space. The short text fits the buffer, so the
    // error comes out at the close.
    ASSERT_TRUE(full.open("/dev/full", O_WRONLY));
    full << "no room";
    EXPECT_FALSE(full.close());
}

TEST(System, WriteAllAndReadFullAcrossAPipeWithAnotherProcess)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FileDescriptor readEnd(fds[0]), writeEnd(fds[1]);
    // One mebibyte is more than a pipe holds by default, so the writer has to wait for the reader
    // and the data arrives in several parts.
    std::string data(1 << 20, 'q');
    pid_t writer = fork();
    if (writer == 0) {
        readEnd.reset();
        // _exit leaves the child without running the test program's exit handlers or flushing
        // output buffers copied from the parent.
        _exit(sys::writeAll(writeEnd.get(), data.data(), data.size()) ? 0 : 1);
    }
    // The parent must drop its own write end, or the pipe would never report its end and the read
    // below would hang.
    writeEnd.reset();
    // Ten bytes more than are sent, so readFull has to stop at the end of the data and return the
    // shorter count.
    std::string received(data.size() + 10, '\0');
    EXPECT_EQ(sys::readFull(readEnd.get(), received.data(), received.size()), ssize_t(data.size()));
    int status = 0;
    sys::waitForChild(writer, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
