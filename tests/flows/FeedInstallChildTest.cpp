#include "base/MemoryStream.h"
#include "flows/FeedInstallChild.h"
#include "flows/FileBuffer.h"
#include "packages/child/InstallChild.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// A source that fails after handing out some bytes.
class FailingSource final : public ByteSource {
public:
    explicit FailingSource(std::string_view before) : before_(before) {}
    ssize_t read(void* buffer, size_t size) override
    {
        // The wrapped source's end, a count of 0, is turned into -1, so the feed sees a read error
        // where it would otherwise see a normal end.
        ssize_t count = before_.read(buffer, size);
        return count > 0 ? count : -1;
    }

private:
    MemorySource before_;
};

// The one child of this process: the installing child that a feed started.
pid_t onlyChild()
{
    std::string children = readFile("/proc/thread-self/children");
    EXPECT_EQ(children.find(' '), children.size() - 1) << children;
    return pid_t(atoi(children.c_str()));
}

// A source that ends the installing child after its first block: killed as
// a child that crashes would end, or stopped as the abort path stops it. The
// bytes after that have no reader.
class ChildKillingSource final : public ByteSource {
public:
    ChildKillingSource(std::string_view bytes, bool abortPath) : bytes_(bytes), abortPath_(abortPath) {}
    ssize_t read(void* buffer, size_t size) override
    {
        if (blocks_++ == 1) {
            if (abortPath_) {
                stopInstallChild();
            } else {
                pid_t child = onlyChild();
                kill(child, SIGKILL);
                // Dead, but left for the feed to reap.
                siginfo_t info {};
                waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT);
            }
        }
        return bytes_.read(buffer, size);
    }

private:
    MemorySource bytes_;
    bool abortPath_;
    int blocks_ = 0;
};

bool noChildLeft()
{
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// The package holds one file, etc/fed, with the text "fed" and a newline, which the feed test
// looks for under /flash.
std::string builtPackage(const TemporaryDirectory& dir)
{
    CommandResult built = runCommand("mkdir -p " + shellQuote(dir / "tree/etc") + " && echo fed > "
        + shellQuote(dir / "tree/etc/fed") + " && " + shellQuote(builtProgram("tpk")) + " build --out "
        + shellQuote(dir / "fed.tpk") + " --name fed --version 6.50 " + shellQuote(dir / "tree") + " 2>&1");
    EXPECT_EQ(built.exitCode, 0) << built.output;
    return readFile(dir / "fed.tpk");
}

// What a feed printed on its channel, and its outcome.
struct Fed {
    FeedOutcome outcome;
    std::string said;
};

Fed feed(ByteSource& source)
{
    char* text = nullptr;
    size_t length = 0;
    // The text and length are valid once the stream is closed, and the buffer is then the
    // caller's: it is copied into Fed before being freed.
    FILE* channel = open_memstream(&text, &length);
    FeedOutcome outcome = feedInstallChild(source, {}, {channel, "not started", "read failed", "write failed"}, true);
    fclose(channel);
    Fed fed {outcome, std::string(text, length)};
    free(text);
    return fed;
}

TEST(FeedInstallChild, HandsEveryByteOverOrSaysWhatWentWrong)
{
    TemporaryDirectory dir;
    std::string package = builtPackage(dir);
    // More than the pipe holds, so that writes go on after the child died.
    std::string longPackage = package + std::string(4 << 20, 'x');
    std::string packageStart = package.substr(0, package.size() / 2);
    runInSandbox([&] {
        signal(SIGPIPE, SIG_IGN);
        struct Case {
            const char* name;
            std::unique_ptr<ByteSource> source;
            bool handedOver;
            const char* said;
            bool installed;
            const char* packageName;
        };
        Case cases[] = {
            {"whole package", std::make_unique<MemorySource>(package), true, "", true, "fed-6.50"},
            {"nothing at all", std::make_unique<MemorySource>(""), true, "", false, ""},
            {"source fails midway", std::make_unique<FailingSource>(packageStart), false, "read failed\n", false, "fed-6.50"},
            // With SIGPIPE ignored the write into a pipe without reader fails.
            {"child dies", std::make_unique<ChildKillingSource>(longPackage, false), false, "write failed\n", false, "fed-6.50"},
            {"child stopped by the abort path", std::make_unique<ChildKillingSource>(longPackage, true), false, "write failed\n", false, "fed-6.50"},
        };
        for (Case& c : cases) {
            SCOPED_TRACE(c.name);
            Fed fed = feed(*c.source);
            EXPECT_EQ(bool(fed.outcome), c.handedOver);
            EXPECT_EQ(fed.outcome.installed(), c.installed);
            EXPECT_EQ(fed.outcome.packageName, c.packageName);
            EXPECT_EQ(fed.said, c.said);
            // The child has been waited for whatever happened, and the next
            // one can start.
            EXPECT_TRUE(noChildLeft());
            struct stat record {};
            EXPECT_EQ(stat("/flash/var/pdb/fed", &record) == 0, c.installed);
            EXPECT_EQ(readFile("/flash/etc/fed") == "fed\n", c.installed);
            runCommand("rm -rf /flash/var /flash/etc");
        }
    });
}

TEST(FileBuffer, HoldsAWholeFileAndHandsItOnInPieces)
{
    TemporaryDirectory dir;
    // The sizes lie around the 4096-byte block used below: none, one byte, exactly one block, one
    // byte more, and many blocks.
    for (size_t size : {size_t(0), size_t(1), size_t(4096), size_t(4097), size_t(300000)}) {
        SCOPED_TRACE(size);
        std::string content;
        for (size_t i = 0; i < size; ++i)
            content += char(i * 7 + i / 251);
        ASSERT_TRUE(writeFile(dir / "file", content));
        FileBuffer buffer;
        ASSERT_TRUE(readWholeFile(buffer, (dir / "file").c_str()));
        EXPECT_EQ(buffer.size(), size);
        EXPECT_EQ(buffer.data() == nullptr, size == 0);
        std::string handed;
        char block[4096];
        for (ssize_t n; (n = buffer.read(block, sizeof block)) > 0;)
            handed.append(block, size_t(n));
        EXPECT_EQ(handed, content);
        EXPECT_EQ(buffer.position(), size);
        buffer.release();
        EXPECT_EQ(buffer.size(), 0u);
        // A released buffer reads as ended, not as failed.
        EXPECT_EQ(buffer.read(block, sizeof block), 0);
    }
}

TEST(FileBuffer, FailsOnAMissingFile)
{
    TemporaryDirectory dir;
    FileBuffer buffer;
    EXPECT_FALSE(readWholeFile(buffer, (dir / "missing").c_str()));
    EXPECT_EQ(buffer.data(), nullptr);
}

} // namespace
