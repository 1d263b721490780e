#include "tests/support/LoopDevice.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// A set makes comparisons independent of the order in which readdir lists names. A path that
// cannot be opened gives an empty set just as an empty directory does, so callers that care must
// check separately that it exists.
std::set<std::string> entries(const char* path)
{
    std::set<std::string> names;
    if (DIR* dir = opendir(path)) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.insert(entry->d_name);
        closedir(dir);
    }
    return names;
}

} // namespace

TEST(Sandbox, FixedPathsExistAndAreEmpty)
{
    runInSandbox([] {
        for (const char* path : {"/flash", "/ram", "/floppy", "/tmp", "/rw"}) {
            struct stat st {};
            ASSERT_EQ(stat(path, &st), 0) << path;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
            std::set<std::string> expected;
            // A clone of the project under one of these paths shows there.
            for (const std::string tree : {TEST_SOURCE_DIR, TEST_BINARY_DIR})
                if (tree.rfind(std::string(path) + "/", 0) == 0)
                    expected.insert(tree.substr(strlen(path) + 1, tree.find('/', strlen(path) + 1) - strlen(path) - 1));
            // A source tree at /tmp/work/project, for example, makes work an expected entry of
            // /tmp.
            EXPECT_EQ(entries(path), expected) << path;
        }
        EXPECT_TRUE(writeFile("/flash/marker", "inside"));
        // Host programs run.
        EXPECT_EQ(runCommand("cat /flash/marker").output, "inside");
    });
    EXPECT_FALSE(writeFile("/flash/marker-must-not-exist-on-host/x", "")) << "the sandbox leaked /flash";
}

TEST(Sandbox, HidesHostBlockDevices)
{
    runInSandbox([] {
        // The whole set is compared, so an additional node fails the test as much as a missing
        // one.
        EXPECT_EQ(entries("/dev"), (std::set<std::string> {"fd", "null", "stderr", "stdin", "stdout", "urandom", "zero"}));
        // No node for a disk can be made, not even for the machine's first disk.
        EXPECT_EQ(mknod("/tmp/disk", S_IFBLK | 0600, makedev(253, 0)), -1);
        EXPECT_EQ(access("/sys/block", F_OK), -1);
        // Folders of programs are read-only.
        EXPECT_FALSE(writeFile("/usr/sandbox-write-test", "x"));
    });
}

TEST(Sandbox, ShowsTheDevicesATestAttached)
{
    TemporaryDirectory dir;
    ASSERT_EQ(runCommand("truncate -s 1M " + shellQuote(dir / "image")).exitCode, 0);
    LoopDevice loop(dir / "image");
    // Attaching a loop device needs rights and kernel support that a host may not give, so the
    // test is skipped here, not failed.
    if (!loop.attached())
        GTEST_SKIP() << "no loop device could be attached here";
    std::string path = loop.path();
    runInSandbox([&] {
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISBLK(st.st_mode));
        // substr(5) cuts off the leading /dev/, so /dev/loop0 is looked up as loop0.
        EXPECT_EQ(entries("/dev").count(path.substr(5)), 1u);
    }, SandboxOptions {.devices = {path}});
}

TEST(Sandbox, BuiltProgramsAndSourcesAreReachable)
{
    runInSandbox([] {
        EXPECT_EQ(access(TEST_SOURCE_DIR "/README.md", R_OK), 0);
        EXPECT_EQ(access(builtProgram("installer").c_str(), X_OK), 0);
    });
}
