/*
 * Drives the install child through its handle, inside a sandbox: packages are written to the
 * child's stream, and the handle is then finished, moved, dropped or left behind by a stop. After
 * each ending the tests check that no child process remains and whether the package's record
 * appeared in the database.
 */
#include "packages/child/InstallChild.h"

#include "tests/packages/CraftedPackage.h"
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

bool installed(const char* name)
{
    struct stat record {};
    return stat((std::string("/flash/var/pdb/") + name).c_str(), &record) == 0;
}

// With WNOHANG a child still running gives 0 and a dead but unreaped one gives its pid, so this
// holds just when there is no child at all.
bool noChildLeft()
{
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

void write(InstallChild& child, const std::string& bytes)
{
    ASSERT_TRUE(child.stream().write(bytes.data(), bytes.size()).good());
    ASSERT_TRUE(child.stream().flush().good());
}

} // namespace

TEST(InstallChildHandle, OneRunsAtATimeAndADroppedOneCommitsNothing)
{
    std::string dropped = craftPackage(craftedPackage("dropped", {{"bin/dropped", "dropped"}}));
    std::string kept = craftPackage(craftedPackage("kept", {{"bin/kept", "kept"}}));
    runInSandbox([&] {
        // Without this, writing to a child that has gone would kill the test process instead of
        // failing the stream.
        signal(SIGPIPE, SIG_IGN);
        std::filesystem::create_directories("/flash/var/pdb");
        {
            InstallChild first = startInstallChild({}, true, true);
            ASSERT_TRUE(first.valid());
            EXPECT_FALSE(startInstallChild({}, true, true).valid()) << "a second child while one runs";
            // The whole package, but no end of it: the child waits for more.
            write(first, dropped);
            // The move leaves the first handle empty, so the child now ends with this one, at the
            // closing brace and before the checks that follow it.
            InstallChild moved(std::move(first));
            EXPECT_FALSE(first.valid());
            EXPECT_EQ(first.finish(), -1);
            ASSERT_TRUE(moved.valid());
        }
        EXPECT_TRUE(noChildLeft());
        EXPECT_FALSE(installed("dropped"));

        InstallChild next = startInstallChild({}, true, true);
        ASSERT_TRUE(next.valid());
        write(next, kept);
        int status = next.finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(installed("kept"));
        EXPECT_EQ(next.finish(), -1) << "finished once";
        EXPECT_TRUE(noChildLeft());
    });
}

TEST(InstallChildHandle, StoppedChildIsGoneAndItsHandleSaysSo)
{
    std::string package = craftPackage(craftedPackage("stopped", {{"bin/stopped", "stopped"}}));
    runInSandbox([&] {
        signal(SIGPIPE, SIG_IGN);
        std::filesystem::create_directories("/flash/var/pdb");
        InstallChild child = startInstallChild({}, true, true);
        ASSERT_TRUE(child.valid());
        write(child, package);
        stopInstallChild();
        // Reaped already: nothing is left to wait for, and nothing committed.
        EXPECT_TRUE(noChildLeft());
        EXPECT_EQ(child.finish(), -1);
        EXPECT_FALSE(installed("stopped"));
        // A stop with no child running must do no harm, nor keep the next child from starting.
        stopInstallChild();
        EXPECT_TRUE(startInstallChild({}, true, true).valid());
    });
}
