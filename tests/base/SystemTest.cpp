/*
 * Checks the child process, directory listing and file mapping wrappers against the real system,
 * with files in a temporary directory.
 */
#include "base/ChildProcess.h"
#include "base/DirectoryHandle.h"
#include "base/Mapping.h"
#include "base/System.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

TEST(ChildProcess, ExitCodeComesBack)
{
    ChildProcess child = ChildProcess::fork([] { return 7; });
    ASSERT_TRUE(child.valid());
    int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // The first wait already reaped the child, so a second one has nothing to collect and returns
    // -1.
    EXPECT_EQ(child.wait(), -1);
}

TEST(ChildProcess, ARunningChildIsKilledWithItsOwner)
{
    pid_t pid;
    {
        ChildProcess child = ChildProcess::fork([] {
            pause();
            return 0;
        });
        pid = child.pid();
    }
    // Signal 0 only tests for existence, and a dead but unreaped child still counts as existing.
    // The call fails only if leaving the scope both killed and reaped the child.
    EXPECT_EQ(kill(pid, 0), -1);
}

TEST(DirectoryHandle, ListsEntriesWithoutDots)
{
    TemporaryDirectory dir;
    writeFile(dir / "a", "");
    writeFile(dir / "b", "");
    DirectoryHandle handle(dir.path().c_str());
    ASSERT_TRUE(handle.valid());
    std::set<std::string> names;
    while (const dirent* entry = handle.nextWithoutDots())
        names.insert(entry->d_name);
    EXPECT_EQ(names, (std::set<std::string> {"a", "b"}));
    EXPECT_FALSE(DirectoryHandle((dir / "none").c_str()).valid());
}

TEST(Mapping, MapsAFileAndSizesAnImage)
{
    TemporaryDirectory dir;
    writeFile(dir / "image", "mapped bytes");
    int fd = sys::openFile((dir / "image").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sys::deviceSize(fd), 12);
    Mapping mapping = Mapping::mapReadOnly(fd, 12);
    // A mapping outlives the descriptor it was made from, so the bytes must still be readable
    // below.
    close(fd);
    ASSERT_TRUE(mapping.valid());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mapping.data()), 12), "mapped bytes");
}
