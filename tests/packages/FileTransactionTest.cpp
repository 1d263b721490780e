#include "packages/child/KeptCopy.h"
#include "packages/transaction/FileTransaction.h"

#include "tests/support/Sandbox.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat, so a link counts as existing even when its target does not.
bool exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Writes a file through the transaction and returns the path of its temporary file, which is the
// argument of the operation pending for that path. A sizeHint of 0 stands for the content's own
// length.
std::string newFile(FileTransaction& transaction, const std::string& path, const std::string& content,
    uint64_t sizeHint = 0, mode_t mode = 0)
{
    auto out = transaction.createFile(path, sizeHint ? sizeHint : content.size(), mode);
    EXPECT_TRUE(out->isOpen()) << path;
    *out << content;
    EXPECT_TRUE(out->close());
    return transaction.operations().at(path).argument;
}

// The staging place a temporary file lies in: "/flash/.transaction" for one
// on the target's own file system.
std::string stagedIn(const std::string& temporary)
{
    size_t at = temporary.find("/.transaction/");
    // The marker has 14 characters; taking 13 leaves off its last slash. A path without the marker
    // comes back whole, so a failed comparison shows it.
    return at == std::string::npos ? temporary : temporary.substr(0, at + 13);
}

} // namespace

TEST(FileTransaction, ParentOf)
{
    // Trailing and doubled slashes do not count: "/a/b/" and "/a//b" both give "/a". The root
    // gives ".", unlike POSIX dirname, which gives "/".
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/", "/a"}, {"/a/b", "/a"}, {"/a", "/"}, {"/", "."}, {"a", "."}, {"a/b", "a"}, {"/a//b", "/a"}, {"", "."},
    };
    for (auto [path, parent] : cases)
        EXPECT_EQ(parentOf(path), parent) << path;
}

TEST(FileTransaction, NothingChangesBeforeCommitAndLaterOperationsWin)
{
    runInSandbox([] {
        ASSERT_TRUE(writeFile("/flash/old", "old"));
        FileTransaction transaction;
        std::string first = newFile(transaction, "/flash/top", "first");
        std::string second = newFile(transaction, "/flash/top", "second");
        EXPECT_FALSE(exists(first)) << "the replaced temporary file is deleted at once";
        EXPECT_EQ(stagedIn(second), "/flash/.transaction") << "on the target's file system when it has room";
        // In a directory still to be made a file is staged under its own
        // name, so the later content takes the earlier one's place.
        std::string inTree = newFile(transaction, "/flash/dir/new", "first");
        EXPECT_EQ(newFile(transaction, "/flash/dir/new", "second"), inTree);
        EXPECT_EQ(readFile(inTree), "second");
        EXPECT_FALSE(exists("/flash/dir"));
        transaction.scheduleRemove("/flash/old");
        transaction.scheduleSymlink("/flash/old", "/flash/link");
        EXPECT_FALSE(exists("/flash/dir/new"));
        EXPECT_EQ(readFile("/flash/old"), "old");
        EXPECT_FALSE(exists("/flash/link"));

        EXPECT_TRUE(transaction.commit());
        EXPECT_EQ(readFile("/flash/dir/new"), "second");
        EXPECT_EQ(readFile("/flash/top"), "second");
        EXPECT_FALSE(exists("/flash/old"));
        EXPECT_FALSE(exists(second));
        char target[64] = {};
        EXPECT_GT(readlink("/flash/link", target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "/flash/old");
    });
}

TEST(FileTransaction, RemovingAMissingPathDropsItsNewFile)
{
    runInSandbox([] {
        FileTransaction transaction;
        std::string temporary = newFile(transaction, "/flash/gone", "content");
        // Nothing lies at this path on disk, so the removal cancels the pending creation and
        // records no operation of its own.
        transaction.scheduleRemove("/flash/gone");
        EXPECT_TRUE(transaction.operations().empty());
        EXPECT_TRUE(exists(temporary)) << "dropping an operation leaves its temporary file";
        EXPECT_TRUE(transaction.commit());
        EXPECT_FALSE(exists("/flash/gone"));
    });
}

TEST(FileTransaction, RemovedDirectoryKeepsDotFiles)
{
    runInSandbox([] {
        mkdir("/flash/d", 0755);
        ASSERT_TRUE(writeFile("/flash/d/a", "a"));
        ASSERT_TRUE(writeFile("/flash/d/.keep", "k"));
        FileTransaction transaction;
        // The plain file goes, but the dot file stays, and with it the directory that holds it.
        transaction.scheduleRemove("/flash/d");
        EXPECT_TRUE(transaction.commit());
        EXPECT_FALSE(exists("/flash/d/a"));
        EXPECT_TRUE(exists("/flash/d/.keep"));
    });
}

TEST(FileTransaction, SymlinkReplacesARegularFile)
{
    runInSandbox([] {
        ASSERT_TRUE(writeFile("/flash/image", "copy"));
        FileTransaction transaction;
        // "/flash/image" becomes the link. Its target was never created, which is why lstat and
        // not stat has to look at it below.
        transaction.scheduleSymlink("/flash/bootimage", "/flash/image");
        EXPECT_TRUE(transaction.commit());
        struct stat st {};
        ASSERT_EQ(lstat("/flash/image", &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    });
}

TEST(FileTransaction, ClaimDirectory)
{
    runInSandbox([] {
        mkdir("/flash/dir", 0755);
        ASSERT_TRUE(writeFile("/flash/file", ""));
        // This link leads to a real directory and is still refused below, so a claim judges the
        // link itself and not what it points to.
        symlink("/ram", "/flash/link");
        FileTransaction transaction;
        transaction.scheduleRemove("/flash/dir");
        EXPECT_TRUE(transaction.claimDirectory("/flash/dir"));
        EXPECT_TRUE(transaction.operations().empty()) << "the pending removal is cancelled";
        EXPECT_TRUE(transaction.claimDirectory("/flash/missing"));
        EXPECT_FALSE(transaction.claimDirectory("/flash/file"));
        EXPECT_FALSE(transaction.claimDirectory("/flash/link"));
        // A file that is merely pending blocks the claim too, though nothing is at that path on
        // disk yet.
        newFile(transaction, "/flash/new", "x");
        EXPECT_FALSE(transaction.claimDirectory("/flash/new"));
    });
}

// Files of directories that do not exist yet wait in a staged tree under
// their own names, which the commit renames into place whole; files of
// existing directories and links go in beside it, and a removal of a staged
// file takes it out of its tree.
TEST(FileTransaction, NewDirectoriesGoIntoPlaceWhole)
{
    runInSandbox([] {
        umask(022);
        ASSERT_EQ(mkdir("/flash/etc", 0755), 0);
        FileTransaction transaction;
        std::string deep = newFile(transaction, "/flash/usr/lib/deep/a", "a", 0, 0100600);
        newFile(transaction, "/flash/usr/b", "b");
        newFile(transaction, "/flash/usr/gone", "gone");
        transaction.scheduleRemove("/flash/usr/gone");
        newFile(transaction, "/flash/etc/c", "c");
        transaction.scheduleSymlink("b", "/flash/usr/link");
        EXPECT_TRUE(deep.ends_with("/lib/deep/a")) << deep;
        EXPECT_TRUE(transaction.operations().at("/flash/usr/b").inTree);
        EXPECT_FALSE(transaction.operations().at("/flash/etc/c").inTree);
        ASSERT_TRUE(transaction.commit());
        EXPECT_EQ(readFile("/flash/usr/lib/deep/a"), "a");
        EXPECT_EQ(readFile("/flash/usr/b"), "b");
        EXPECT_EQ(readFile("/flash/etc/c"), "c");
        EXPECT_EQ(readFile("/flash/usr/link"), "b");
        EXPECT_FALSE(exists("/flash/usr/gone"));
        struct stat st {};
        ASSERT_EQ(stat("/flash/usr/lib/deep/a", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ASSERT_EQ(stat("/flash/usr/lib", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << "made as the commit would make it";
        EXPECT_FALSE(exists("/flash/.transaction"));
    });
}

// A target without room for the content plus a tenth: the content waits in
// "/ram" and the commit copies it across, permission bits and all.
TEST(FileTransaction, FullTargetCopiesFromRam)
{
    runInSandbox([] {
        ASSERT_EQ(mount("tmpfs", "/flash", "tmpfs", 0, "size=64k"), 0);
        // This umask would turn 0775 into 0755 if the mode were left to file creation, so finding
        // 0775 at the end shows that the mode does not depend on it.
        umask(022);
        FileTransaction transaction;
        std::string content(52000, 'x');
        std::string temporary = newFile(transaction, "/flash/bin/tool", content, content.size(), 0100775);
        EXPECT_EQ(stagedIn(temporary), "/ram/.transaction");
        // What could not even be copied there is refused as a full disk.
        errno = 0;
        EXPECT_FALSE(transaction.createFile("/flash/bin/more", 10000, 0)->isOpen());
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_TRUE(transaction.commit());
        EXPECT_EQ(readFile("/flash/bin/tool"), content);
        EXPECT_FALSE(exists(temporary)) << "a whole copy frees its source";
        struct stat st {};
        ASSERT_EQ(stat("/flash/bin/tool", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0775u);
    });
}

// The room is reckoned from one figure of the system, but near full every
// choice is the system's own: the kept copy of the package, written beside
// the transaction, has left room for the content but not for its tenth, so
// it waits in "/ram" as it would if the system had been asked every time.
TEST(FileTransaction, NearFullTheKeptCopyCountsAgainstTheRoom)
{
    runInSandbox([] {
        ASSERT_EQ(mount("tmpfs", "/flash", "tmpfs", 0, "size=2m"), 0);
        FileTransaction transaction;
        std::string first = newFile(transaction, "/flash/a", std::string(10000, 'a'));
        EXPECT_EQ(stagedIn(first), "/flash/.transaction");
        FileDescriptor image = FileDescriptor::open("/flash/image", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_TRUE(image.valid());
        KeptCopy copy(image.get(), transaction);
        // Of 2097152 bytes, 1800000 for the image and 10000 for the first file leave about 287000.
        // That holds the 270000 bytes of the next file, but not the 297000 needed with a tenth
        // added.
        std::string bytes(1800000, 'i');
        ASSERT_TRUE(copy.write(bytes.data(), bytes.size()) && copy.flush());
        std::string second = newFile(transaction, "/flash/b", std::string(270000, 'b'));
        EXPECT_EQ(stagedIn(second), "/ram/.transaction");
        EXPECT_TRUE(transaction.commit());
        EXPECT_EQ(readFile("/flash/b"), std::string(270000, 'b'));
    });
}

TEST(FileTransaction, HugeFreeSpaceIsJudgedTruly)
{
    runInSandbox([] {
        ASSERT_EQ(mount("tmpfs", "/flash", "tmpfs", 0, "size=8g"), 0);
        FileTransaction transaction;
        // 9 << 29 is 4831838208 bytes, 4.5 GiB, more than 32 bits can hold. With its tenth it
        // still fits the 8 GiB mount, whose own byte count would be 0 if cut to 32 bits. No
        // content is written.
        auto out = transaction.createFile("/flash/big", uint64_t(9) << 29, 0);
        EXPECT_EQ(stagedIn(transaction.operations().at("/flash/big").argument), "/flash/.transaction");
    });
}

TEST(FileTransaction, UnsizedFilesGoToTmpWithoutRam)
{
    runInSandbox([] {
        rmdir("/ram");
        FileTransaction transaction;
        auto out = transaction.createFile("/flash/marker", 0, 0);
        ASSERT_TRUE(out->isOpen());
        EXPECT_EQ(stagedIn(transaction.operations().at("/flash/marker").argument), "/tmp/.transaction");
    });
}

// Content waiting in "/ram" whose copy finds the target full by then fails
// the commit with the disk's error, naming the file.
TEST(FileTransaction, CopyOntoAFullTargetFailsTheCommit)
{
    runInSandbox([] {
        ASSERT_EQ(mount("tmpfs", "/flash", "tmpfs", 0, "size=64k"), 0);
        FileTransaction transaction;
        std::string content(52000, 'x');
        std::string temporary = newFile(transaction, "/flash/bin/tool", content);
        EXPECT_EQ(stagedIn(temporary), "/ram/.transaction");
        // Written after the content was staged, so the choice of "/ram" was made without it. It
        // leaves at most 45536 of the 65536 bytes, too few for the 52000 to be copied.
        ASSERT_TRUE(writeFile("/flash/filler", std::string(20000, 'f')));
        EXPECT_FALSE(transaction.commit());
        // The failure names the path the file was meant for, not its temporary file.
        EXPECT_EQ(transaction.failedPath(), "/flash/bin/tool");
        EXPECT_EQ(transaction.failedError(), ENOSPC);
    });
}
