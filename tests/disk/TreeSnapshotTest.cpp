#include "disk/TreeSnapshot.h"

#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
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

// The tree comes back at its own paths with its modes, times and contents;
// a link comes back as a copy of what it points to and a pipe not at all.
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
    EXPECT_EQ(modeOf(dir / "tree/link"), S_IFREG | 0640);
    EXPECT_EQ(readFile(dir / "tree/link"), "content\n");
    EXPECT_EQ(modeOf(dir / "tree/pipe"), 0u);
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
