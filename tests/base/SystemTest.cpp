#include "base/ChildProcess.h"
#include "base/DirectoryHandle.h"
#include "base/Mapping.h"
#include "base/System.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <set>
#include <sys/time.h>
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

namespace {

void ignoreAlarm(int) {}

// Interrupts the calling thread's next wait with SIGALRM after delayMicros,
// with SA_RESTART off, so that the wait itself sees EINTR.
void alarmAfter(long delayMicros)
{
    struct sigaction action {};
    action.sa_handler = ignoreAlarm;
    sigaction(SIGALRM, &action, nullptr);
    itimerval timer{};
    timer.it_value.tv_usec = delayMicros;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

int64_t elapsedMicros(const timespec& since)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec - since.tv_sec) * 1000000 + (now.tv_nsec - since.tv_nsec) / 1000;
}

} // namespace

// A signal in the middle of a wait neither ends it early nor stretches it:
// the wait goes on with the time that was left, and data that arrives
// meanwhile is still seen.
TEST(SystemWaits, ASignalNeitherEndsNorStretchesTheWait)
{
    PipeEnds pipe;
    ASSERT_TRUE(makePipe(pipe));
    int fd = pipe.readEnd.get();
    struct Case {
        const char* name;
        std::function<int()> wait;
    };
    Case cases[] = {
        {"poll", [&] {
             pollfd polled{fd, POLLIN, 0};
             return sys::pollFor(&polled, 1, 200000);
         }},
        {"select", [&] {
             bool ready = false;
             return sys::selectReadable(&fd, 1, 200000, &ready);
         }},
    };
    for (Case& c : cases) {
        timespec started{};
        clock_gettime(CLOCK_MONOTONIC, &started);
        alarmAfter(50000);
        EXPECT_EQ(c.wait(), 0) << c.name;
        int64_t waited = elapsedMicros(started);
        EXPECT_GE(waited, 195000) << c.name;
        EXPECT_LT(waited, 2000000) << c.name;
    }
    ASSERT_TRUE(sys::writeAll(pipe.writeEnd.get(), "x", 1));
    alarmAfter(10000);
    bool ready = false;
    EXPECT_EQ(sys::selectReadable(&fd, 1, 200000, &ready), 1);
    EXPECT_TRUE(ready);
}
