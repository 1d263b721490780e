#include "disk/TreeSnapshot.h"

#include "base/FileDescriptor.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utime.h>

namespace {

struct TreeFile {
    const char* path;
    std::string content;
    mode_t mode;
    time_t mtime;
};

// A file of 40000 bytes spans three chunks; an empty one has no content at all.
std::vector<TreeFile> treeFiles()
{
    return {
        {"tree/small", "content\n", 0640, 1200000000},
        {"tree/empty", "", 0600, 1200000001},
        {"tree/sub/large", std::string(40000, 'x') + "end", 0755, 1200000002},
    };
}

void makeTree(TemporaryDirectory& dir)
{
    ASSERT_EQ(mkdir((dir / "tree").c_str(), 0750), 0);
    ASSERT_EQ(mkdir((dir / "tree/sub").c_str(), 0700), 0);
    for (const TreeFile& file : treeFiles()) {
        std::string path = dir / file.path;
        ASSERT_TRUE(writeFile(path, file.content));
        ASSERT_EQ(chmod(path.c_str(), file.mode), 0);
        utimbuf times {file.mtime, file.mtime};
        ASSERT_EQ(utime(path.c_str(), &times), 0);
    }
    ASSERT_EQ(symlink("small", (dir / "tree/link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "tree/pipe").c_str(), 0600), 0);
}

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

std::string linkTarget(const std::string& path)
{
    char target[PATH_MAX];
    ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length < 0 ? "(no link)" : std::string(target, size_t(length));
}

// The tree comes back at its own paths with its modes, times and contents;
// a link comes back as a link and a pipe not at all.
TEST(TreeSnapshot, RestoresTheTreeItTook)
{
    TemporaryDirectory dir;
    makeTree(dir);
    TreeSnapshot snapshot = takeSnapshot((dir / "tree").c_str());
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(runCommand("rm -r " + shellQuote(dir / "tree")).exitCode, 0);

    EXPECT_TRUE(restoreSnapshot(snapshot));
    EXPECT_FALSE(snapshot);
    EXPECT_EQ(modeOf(dir / "tree"), S_IFDIR | 0750);
    EXPECT_EQ(modeOf(dir / "tree/sub"), S_IFDIR | 0700);
    for (const TreeFile& file : treeFiles()) {
        std::string path = dir / file.path;
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode, S_IFREG | file.mode) << path;
        EXPECT_EQ(st.st_mtime, file.mtime) << path;
        EXPECT_EQ(readFile(path), file.content) << path;
    }
    EXPECT_EQ(linkTarget(dir / "tree/link"), "small");
    EXPECT_EQ(modeOf(dir / "tree/pipe"), 0u);
}

// Links are kept as what they say, never followed below the top: one that
// leads nowhere, out of the tree or back up into it costs nothing, and a
// link to a directory does not copy it twice. The top is followed when it
// leads somewhere, and kept as a link when it does not.
TEST(TreeSnapshot, KeepsLinksAsLinks)
{
    runInSandbox([] {
        ASSERT_EQ(mkdir("/flash/store", 0750), 0);
        ASSERT_EQ(mkdir("/flash/store/sub", 0700), 0);
        ASSERT_TRUE(writeFile("/flash/store/sub/config", "kept\n"));
        const std::pair<const char*, const char*> links[] = {
            {"/flash/store/gone", "missing"},
            {"/flash/store/absolute", "/etc/passwd"},
            {"/flash/store/up", ".."},
            {"/flash/store/self", "self"},
            {"/flash/store/to-sub", "sub"},
        };
        for (const auto& [path, target] : links)
            ASSERT_EQ(symlink(target, path), 0) << path;
        ASSERT_EQ(lchown("/flash/store/gone", 7, 8), 0);
        const timespec times[2] = {{1100000000, 0}, {1200000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, "/flash/store/gone", times, AT_SYMLINK_NOFOLLOW), 0);
        ASSERT_EQ(symlink("store", "/flash/via"), 0);
        ASSERT_EQ(symlink("nowhere", "/flash/dangling"), 0);

        testing::internal::CaptureStdout();
        TreeSnapshot store = takeSnapshot("/flash/store");
        TreeSnapshot via = takeSnapshot("/flash/via");
        TreeSnapshot dangling = takeSnapshot("/flash/dangling");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_TRUE(store && via && dangling);
        ASSERT_EQ(runCommand("rm -r /flash/store /flash/via /flash/dangling").exitCode, 0);

        EXPECT_TRUE(restoreSnapshot(store));
        for (const auto& [path, target] : links)
            EXPECT_EQ(linkTarget(path), target) << path;
        EXPECT_EQ(readFile("/flash/store/sub/config"), "kept\n");
        struct stat st {};
        ASSERT_EQ(lstat("/flash/store/gone", &st), 0);
        EXPECT_EQ(st.st_uid, 7u);
        EXPECT_EQ(st.st_gid, 8u);
        EXPECT_EQ(st.st_mtime, 1200000000);

        EXPECT_TRUE(restoreSnapshot(via));
        EXPECT_EQ(modeOf("/flash/via"), S_IFDIR | 0750);
        EXPECT_EQ(readFile("/flash/via/sub/config"), "kept\n");
        EXPECT_EQ(linkTarget("/flash/via/up"), "..");
        EXPECT_TRUE(restoreSnapshot(dangling));
        EXPECT_EQ(linkTarget("/flash/dangling"), "nowhere");
    });
}

// Root reads every file; without these two capabilities the permission bits
// hold for it as well, as a damaged file's read fails for anyone.
void dropReadOverride()
{
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] {};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        data[capability / 32].effective &= ~(1u << (capability % 32));
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
}

// A path longer than the system allows, made one directory at a time.
std::string makeDeepPath(const std::string& top)
{
    std::string path = top;
    FileDescriptor dir(open(top.c_str(), O_RDONLY | O_DIRECTORY));
    const std::string name(200, 'd');
    while (path.size() <= PATH_MAX) {
        EXPECT_EQ(mkdirat(dir.get(), name.c_str(), 0755), 0);
        dir = FileDescriptor(openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY));
        path += "/" + name;
    }
    return path;
}

TEST(TreeSnapshot, LeavesOutWhatCannotBeReadAndKeepsTheRest)
{
    runInSandbox([] {
        ASSERT_EQ(mkdir("/flash/store", 0755), 0);
        ASSERT_TRUE(writeFile("/flash/store/config", "kept\n"));
        ASSERT_TRUE(writeFile("/flash/store/secret", "hidden\n"));
        ASSERT_EQ(chmod("/flash/store/secret", 0), 0);
        ASSERT_EQ(mkdir("/flash/store/locked", 0755), 0);
        ASSERT_TRUE(writeFile("/flash/store/locked/inside", "hidden\n"));
        ASSERT_EQ(chmod("/flash/store/locked", 0), 0);
        ASSERT_EQ(mkdir("/flash/store/deep", 0755), 0);
        makeDeepPath("/flash/store/deep");
        // A file that claims 0 bytes and gives more is taken back whole,
        // after its path and status were already recorded.
        ASSERT_TRUE(writeFile("/flash/store/changing", ""));
        ASSERT_EQ(mount("/proc/self/status", "/flash/store/changing", nullptr, MS_BIND, nullptr), 0);
        ASSERT_TRUE(writeFile("/flash/store/large", std::string(40000, 'x')));
        dropReadOverride();

        testing::internal::CaptureStdout();
        TreeSnapshot snapshot = takeSnapshot("/flash/store");
        std::string lines = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(snapshot);
        for (const char* line : {"\nWARNING: couldn't keep /flash/store/secret: Permission denied\n",
                                 "\nWARNING: couldn't keep /flash/store/locked: Permission denied\n"})
            EXPECT_NE(lines.find(line), std::string::npos) << lines;
        EXPECT_NE(lines.find(": its path is too long\n"), std::string::npos) << lines;
        EXPECT_NE(lines.find("\nWARNING: couldn't keep /flash/store/changing: it changed while it was read\n"),
                  std::string::npos) << lines;
        umount("/flash/store/changing");
        ASSERT_EQ(rename("/flash/store", "/flash/old"), 0);

        EXPECT_TRUE(restoreSnapshot(snapshot));
        EXPECT_EQ(readFile("/flash/store/config"), "kept\n");
        EXPECT_EQ(modeOf("/flash/store/secret"), 0u);
        EXPECT_EQ(modeOf("/flash/store/locked"), 0u);
        EXPECT_EQ(modeOf("/flash/store/deep"), S_IFDIR | 0755);
        EXPECT_EQ(modeOf("/flash/store/changing"), 0u);
        EXPECT_EQ(readFile("/flash/store/large"), std::string(40000, 'x'));
    });
}

// Moving hands the chunks over; the one left behind is empty, and each is
// freed once when it goes (the sanitizer build would catch a second free).
TEST(TreeSnapshot, MoveHandsTheChunksOver)
{
    TemporaryDirectory dir;
    makeTree(dir);
    TreeSnapshot taken = takeSnapshot((dir / "tree").c_str());
    SnapshotChunk* first = taken.first();
    TreeSnapshot moved(std::move(taken));
    EXPECT_FALSE(taken);
    EXPECT_EQ(moved.first(), first);
    TreeSnapshot assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved);
    EXPECT_EQ(assigned.first(), first);
}

TEST(TreeSnapshot, BadMagicIsRefusedAndLeftAlone)
{
    TemporaryDirectory dir;
    ASSERT_TRUE(writeFile(dir / "file", "content"));
    TreeSnapshot snapshot = takeSnapshot((dir / "file").c_str());
    ASSERT_TRUE(snapshot);
    snapshot.first()->magic = 0;
    EXPECT_FALSE(restoreSnapshot(snapshot));
    ASSERT_TRUE(snapshot);
    snapshot.first()->magic = SnapshotChunk::expectedMagic;
    snapshot.release();
    EXPECT_FALSE(snapshot);
    EXPECT_FALSE(takeSnapshot((dir / "missing").c_str()));
}

} // namespace
