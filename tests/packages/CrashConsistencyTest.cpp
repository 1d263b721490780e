// An install of a package of about 200 files, killed at every call of its
// commit or failing at chosen ones, on an ext2 file system of a loop device:
// afterwards the database is as before or the package is whole (after a
// failed call the whole tree is as before), nothing staged is left once the
// next process has started, the next install makes the package whole, and
// e2fsck finds the file system clean.

#include "packages/transaction/FileTransaction.h"

#include "tests/packages/CraftedPackage.h"
#include "tests/packages/InstallFeeding.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/MemoryDisk.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using sys::SystemCall;

constexpr int fileCount = 200;
const auto commitCalls = {SystemCall::rename, SystemCall::link, SystemCall::symlink, SystemCall::unlink,
    SystemCall::makeDir, SystemCall::sync};

// Version 1 and 2 of the package: the second changes every fifth file,
// drops twenty and adds twenty, in directories of their own.
std::string bigPackage(int release)
{
    std::vector<CraftedFile> files;
    for (int i = 0; i < fileCount + 20; ++i) {
        bool present = release == 1 ? i < fileCount : i >= 20;
        if (!present)
            continue;
        char name[32];
        snprintf(name, sizeof name, "usr/d%02d/f%03d", i / 20, i);
        std::string content = std::string(name) + (release == 2 && i % 5 == 0 ? " changed" : "") + "\n";
        files.push_back({name, content});
    }
    CraftedPackage package = craftedPackage("big", std::move(files));
    package.version = packVersion(6, 40 + release - 1, 'f', 0);
    return craftPackage(package);
}

const Lines installedNew {"installed big-6.41"};

void wipeTarget()
{
    for (const auto& entry : std::filesystem::directory_iterator("/flash"))
        if (entry.path() != "/flash/lost+found")
            std::filesystem::remove_all(entry.path());
    std::filesystem::remove_all("/ram/.transaction");
}

// A target with base installed and, for an upgrade, the first release.
void prepare(bool upgrade)
{
    wipeTarget();
    std::filesystem::create_directories("/flash/var/pdb");
    ASSERT_EQ(feed(craftPackage(craftedPackage("base", {{"lib/base", "base"}}))), Lines {"installed base-6.40"});
    if (upgrade) {
        ASSERT_EQ(feed(bigPackage(1)), Lines {"installed big-6.40"});
    }
}

// The prepared target is kept aside once and put back before every
// attempt, which is much quicker than installing it again.
constexpr const char* keptTarget = "/tmp/prepared";

void keepPrepared()
{
    std::filesystem::remove_all(keptTarget);
    std::filesystem::create_directories(keptTarget);
    for (const auto& entry : std::filesystem::directory_iterator("/flash"))
        if (entry.path() != "/flash/lost+found")
            std::filesystem::copy(entry.path(), keptTarget / entry.path().filename(),
                std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
}

void restorePrepared()
{
    wipeTarget();
    for (const auto& entry : std::filesystem::directory_iterator(keptTarget))
        std::filesystem::copy(entry.path(), "/flash" / entry.path().filename(),
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
}

std::map<std::string, std::string> database()
{
    return targetTree("/flash/var/pdb");
}

void runOnExt2(const std::function<void()>& body)
{
    // An ext2 image, mounted on "/flash" in the sandbox.
    MemoryDisk target("64M", "mke2fs -q -F -t ext2");
    if (!target.ready())
        GTEST_SKIP() << "no loop device could be attached here";
    runInSandbox([&] {
        ASSERT_EQ(mount(target.device().c_str(), "/flash", "ext2", 0, nullptr), 0) << strerror(errno);
        signal(SIGPIPE, SIG_IGN);
        body();
        umount("/flash");
    }, {.devices = {target.device()}});
    CommandResult fsck = target.check();
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
}

} // namespace

TEST(CrashConsistency, KilledAtEveryCallOfTheCommit)
{
    runOnExt2([] {
        for (bool upgrade : {false, true}) {
            SCOPED_TRACE(upgrade ? "upgrade" : "fresh install");
            std::string package = bigPackage(2);
            prepare(upgrade);
            keepPrepared();
            auto before = database();
            ASSERT_EQ(feed(package), installedNew);
            auto whole = targetTree();
            auto after = database();

            long points = 0;
            for (long at = 1;; ++at) {
                restorePrepared();
                planFault({commitCalls, at, 0});
                Lines said = feed(package);
                clearFault();
                if (!said.empty()) {
                    // Past the last call of the commit: it ran to its end.
                    EXPECT_EQ(said, installedNew);
                    break;
                }
                ++points;
                // What the next process does first.
                recoverTransactions();
                auto now = database();
                ASSERT_TRUE(now == before || now == after) << "killed at call " << at;
                if (now == after) {
                    EXPECT_EQ(targetTree(), whole) << "killed at call " << at;
                }
                EXPECT_EQ(leftOver(), "") << "killed at call " << at;
                Lines again = feed(package);
                EXPECT_EQ(again, now == after ? Lines {"WARNING: omitting package big-6.41: it is already installed"} : installedNew)
                    << "killed at call " << at;
                EXPECT_EQ(targetTree(), whole) << "killed at call " << at;
            }
            // A fresh install's files go into place as one staged tree; an
            // upgrade replaces them one by one.
            EXPECT_GT(points, upgrade ? fileCount : 5);
        }
    });
}

TEST(CrashConsistency, FailedCallsOfTheCommitInstallNothing)
{
    struct Case {
        const char* what;
        SystemCall call;
        long at;
        int error;
        const char* said;
    };
    // The renames of the upgrade's commit: the new directory usr/d10 with
    // its 20 files, staged whole; the image file and the 20 dropped files
    // kept aside for the undo; two for each of the 180 files replaced (the
    // one that finds the place taken, and the one that replaces); then the
    // kept copy (written out of the target as it came), the record's three
    // files, the old record aside and the new one in.
    constexpr long keptAside = 1 + 1 + 20;
    constexpr long filesPlaced = keptAside + 2 * 180;
    const Case cases[] = {
        {"the new directory, disk error", SystemCall::rename, 1, EIO, "disk error"},
        {"first file placed, disk error", SystemCall::rename, keptAside + 1, EIO, "disk error"},
        {"a late rename, disk full", SystemCall::rename, 150, ENOSPC, "disk is too small"},
        {"name too long", SystemCall::rename, keptAside + 5, ENAMETOOLONG, "could not create usr/d01/f022: File name too long"},
        {"the records' staging, not a directory", SystemCall::makeDir, 1, ENOTDIR, "could not create var/pdb: Not a directory"},
        {"keeping a replaced file", SystemCall::link, 7, EIO, "disk error"},
        {"the sync", SystemCall::sync, 1, EIO, "disk error"},
        {"staging the record", SystemCall::rename, filesPlaced + 2, EIO, "disk error"},
        {"moving the old record aside", SystemCall::rename, filesPlaced + 5, EIO, "disk error"},
        {"moving the new record in", SystemCall::rename, filesPlaced + 6, ENOSPC, "disk is too small"},
    };
    runOnExt2([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            prepare(true);
            auto before = targetTree();
            planFault({{c.call}, c.at, c.error});
            Lines said = feed(bigPackage(2));
            clearFault();
            EXPECT_EQ(said, Lines {std::string("ERROR: installation of big-6.41 failed: ") + c.said});
            recoverTransactions();
            EXPECT_EQ(leftOver(), "");
            // What the commit had changed is put back: the files too.
            EXPECT_EQ(targetTree(), before);
            EXPECT_EQ(feed(bigPackage(2)), installedNew);
        }
    });
}
