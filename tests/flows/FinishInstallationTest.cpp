#include "console/ProcessConsole.h"
#include "flows/FinishInstallation.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string probePath()
{
    return std::string(TEST_BINARY_DIR) + "/tests/flows/root_probe";
}

// The target tree lives in /ram/target and /ram/boot and is bound onto
// /flash and /flash/boot, so that it can be looked at after the unmount.
void mountTarget()
{
    ASSERT_EQ(mkdir("/ram/target", 0755), 0);
    ASSERT_EQ(mkdir("/ram/boot", 0755), 0);
    ASSERT_EQ(mount("/ram/target", "/flash", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mkdir("/flash/boot", 0755), 0);
    ASSERT_EQ(mount("/ram/boot", "/flash/boot", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mkdir("/flash/bin", 0755), 0);
    ASSERT_TRUE(writeFile("/flash/probe-root-marker", ""));
}

void installProgram(const std::string& pathInTarget)
{
    ASSERT_EQ(runCommand("cp " + shellQuote(probePath()) + " /flash" + pathInTarget).exitCode, 0);
}

// The log device is a plain file here; the child opens it without creating it.
std::string useLogFile()
{
    writeFile("/tmp/log", "");
    strcpy(logDevicePath, "/tmp/log");
    return "/tmp/log";
}

bool mounted(const std::string& path)
{
    std::string table = readFile("/proc/self/mountinfo");
    return table.find(" " + path + " ") != std::string::npos;
}

} // namespace

TEST(FinishInstallation, RunsTheLoaderWithoutAScriptThenSyncsAndUnmounts)
{
    runInSandbox([] {
        mountTarget();
        installProgram("/bin/kiln");
        ASSERT_EQ(mkdir("/flash/rw", 0755), 0);
        std::string log = useLogFile();
        // A descriptor the installer holds open must not reach the program.
        ASSERT_GE(dup2(open("/dev/null", O_RDONLY), 7), 0);
        // Even a loader that dies of a signal leaves the tree finished.
        setenv("ROOT_PROBE_SIGNAL", "9", 1);

        umask(0);
        finishInstallation();

        EXPECT_FALSE(mounted("/flash/boot"));
        EXPECT_FALSE(mounted("/flash"));
        struct stat marker {};
        ASSERT_EQ(stat("/ram/target/rw/REBOOT", &marker), 0);
        EXPECT_EQ(marker.st_mode & 07777, 0600u);
        EXPECT_EQ(marker.st_size, 0);
        EXPECT_EQ(readFile(log), "argv:/bin/kiln|kiln\nstdin read: 0\nopen above 2:\nin new root: yes\n"
                                 "on standard error\n");
    });
}

TEST(FinishInstallation, RunsThePostInstallScriptWithTheShellInstead)
{
    runInSandbox([] {
        mountTarget();
        installProgram("/bin/bash");
        installProgram("/bin/kiln");
        ASSERT_EQ(runCommand("mkdir -p /flash/etc/rc.d && touch /flash/etc/rc.d/rc.postinstall").exitCode, 0);
        std::string log = useLogFile();

        // Without /flash/rw the marker cannot be made; the rest goes on.
        finishInstallation();

        EXPECT_EQ(readFile(log).substr(0, readFile(log).find('\n')), "argv:/bin/bash|-c|/etc/rc.d/rc.postinstall");
        EXPECT_EQ(readFile(log).find("kiln"), std::string::npos);
        EXPECT_FALSE(mounted("/flash"));
    });
}

TEST(RunInNewRoot, ReturnsTheRawWaitStatus)
{
    runInSandbox([] {
        mountTarget();
        installProgram("/bin/kiln");
        useLogFile();
        const char* const noArguments[] = {nullptr};

        int status = runInNewRoot("/bin/kiln", noArguments);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;

        setenv("ROOT_PROBE_SIGNAL", "15", 1);
        status = runInNewRoot("/bin/kiln", noArguments);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;

        // A program missing in the new root ends the child with 127.
        status = runInNewRoot("/bin/missing", noArguments);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << status;

        const char* const many[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", nullptr};
        unsetenv("ROOT_PROBE_SIGNAL");
        writeFile("/tmp/log", "");
        runInNewRoot("/bin/kiln", many);
        EXPECT_EQ(readFile("/tmp/log").substr(0, 40), "argv:/bin/kiln|1|2|3|4|5|6|7|8|9|10|11|1");
        EXPECT_NE(readFile("/tmp/log").find("|13|14\n"), std::string::npos);
    });
}
