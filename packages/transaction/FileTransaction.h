#pragma once

#include "base/FileStream.h"
#include "base/TextOrder.h"
#include "packages/transaction/KnownDirectories.h"
#include "packages/transaction/StagingRoom.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>

enum class FileOperationKind { move = 0, newFile = 1, symbolicLink = 3, remove = 4 };

// Where and how the content of a new file is to be made: the temporary
// file, the flags and the mode to open it with, and whether the mode must
// be given by a change of mode (the creation mask would take bits of it).
struct StagedFile {
    std::string temporary;
    int flags = 0;
    mode_t mode = 0;
    bool changeMode = false;
};

// Makes the staged file; invalid, errno set, when it cannot.
FileDescriptor makeStagedFile(const StagedFile& staged);

struct FileOperation {
    FileOperationKind kind;
    // The source of a move, the temporary file of a new file, the target of a link.
    std::string argument;
    // A new file staged under its own name in a staged directory tree,
    // which the commit puts into place whole.
    bool inTree = false;
};

// Every change the package manager makes to the target, held back until
// commit: at most one pending operation per target path. Until then only
// temporary files appear, all in a directory of the transaction's own in
// the staging place ".transaction" at the top of their file system within
// the target (or in "/ram"); the transaction
// removes them when it is discarded without a commit, and a process that
// was killed leaves them for recoverTransactions. A new file whose
// directory does not exist yet is staged under its own name in a copy of
// the directory tree from the highest missing directory down, and the
// commit renames that whole tree into place: one rename for all of it.
//
// The commit is all or nothing as the next installing process sees it: the
// package's files go into place first and are made durable, and only then
// does the database below root + "/var/pdb" change, one record directory at
// a time by rename, after a marker that lets recoverTransactions finish the
// switch should the process die in it.
class FileTransaction {
public:
    // The target's root, whose paths are resolved without following links,
    // and its database directory.
    explicit FileTransaction(std::string root = "/flash", std::string database = "/flash/var/pdb");
    ~FileTransaction();
    FileTransaction(const FileTransaction&) = delete;
    FileTransaction& operator=(const FileTransaction&) = delete;

    // Inserts or replaces the operation for path. A replaced new file's
    // temporary file is deleted at once.
    void setOperation(const std::string& path, FileOperationKind kind, std::string argument);

    // A temporary file for the new content of path, placed on the target's
    // own file system when it has room for the content (in whole blocks,
    // with its indirect blocks, beside the directories the commit will make)
    // plus a tenth, in "/ram" otherwise (an empty file always). The
    // stream is not open (errno set) when no file could be made, with ENOSPC
    // when the content or the file's inode could not fit on the target's
    // file system even by copying; the caller writes, closes and checks it.
    [[nodiscard]] std::unique_ptr<OutputFile> createFile(const std::string& path, uint64_t sizeHint, mode_t mode);
    // The same, but the file is only staged: the caller makes it with
    // makeStagedFile (on another thread, perhaps), and writes, closes and
    // checks it. An empty temporary, errno set, when no place was found.
    [[nodiscard]] StagedFile stageFile(const std::string& path, uint64_t sizeHint, mode_t mode);

    // Whether no existing directory on the way from the root to path is a
    // link, from what the transaction has found out about the tree.
    bool staysBeneath(const std::string& path);

    // Whether path is one that no package may write, since the transaction
    // must find it as it left it: the database directory, what lies in it
    // and what lies on the way to it, and the staging places.
    bool reserves(const std::string& path) const;

    // A file this process writes into the target beside the transaction (the
    // kept copy of a package) on device has grown from one size to another:
    // counted against the room, so that the reckoning stays a lower bound.
    void noteGrowth(dev_t device, uint64_t from, uint64_t to);

    // Removes path at commit when it exists now; otherwise forgets whatever
    // was pending for it.
    void scheduleRemove(const std::string& path);
    void scheduleMove(const std::string& source, const std::string& destination);
    void scheduleSymlink(const std::string& target, const std::string& linkPath);

    // Whether path can serve as a directory of this transaction: nothing but
    // a removal is pending for it (that removal is cancelled) and it is
    // missing or a directory.
    [[nodiscard]] bool claimDirectory(const std::string& path);

    // Applies everything: files first (removals and links, then moves and
    // new files, in path order), one sync, then the database records. False
    // at the first failure, with the database unchanged (or, past the
    // marker, left for recoverTransactions to finish); failedPath and
    // failedError tell what failed.
    [[nodiscard]] bool commit();
    const std::string& failedPath() const { return failedPath_; }
    int failedError() const { return failedError_; }

    const TextMap<FileOperation>& operations() const { return operations_; }
    const std::string& root() const { return root_; }
    const std::string& database() const { return database_; }

private:
    friend class TransactionCommit;

    // Where the content of a new file for path waits: a directory, and
    // whether the file takes its own name there (in a staged tree).
    struct Staging {
        std::string dir;
        bool ownName = false;
    };
    Staging temporaryDirFor(const std::string& path, uint64_t sizeHint);
    // The directory in a staged tree for the missing directory parent,
    // made when missing; empty when none can be made.
    std::string treeDirFor(const std::string& parent, const KnownDirectories::Directory& where);
    std::string shardFor(const std::string& staging, const std::string& parent, StagingRoom::FileSystem& fs);
    // This transaction's staging directory at top, made when missing; empty
    // on failure.
    std::string stagingDir(const std::string& top);
    void removeStaging();
    // The staging directory of the file system holding the existing dir.
    std::string stagingOn(const std::string& dir);

    std::string root_;
    std::string database_;
    TextMap<FileOperation> operations_;
    // Bytes the commit adds to each target file system: content waiting in
    // "/ram" to be copied, and the blocks of the directories it makes.
    std::map<dev_t, uint64_t> stagedBytes_;
    // Inodes the commit takes on each target file system for the same.
    std::map<dev_t, uint64_t> stagedInodes_;
    KnownDirectories directories_;
    StagingRoom room_;
    TextMap<size_t> shardOf_;
    TextSet shardsMade_;
    // The staged trees, by the target directory each becomes, and the
    // directories made in them.
    TextMap<std::string> trees_;
    TextSet treeDirsMade_;
    uint64_t temporaryCount_ = 0;
    mode_t creationMask_ = 0;
    // The staging places this transaction uses, each with its own directory there.
    TextMap<std::string> stagingDirs_;
    // Set once the switch of the records has begun: the staging must then
    // stay for recoverTransactions.
    bool switching_ = false;
    std::string failedPath_;
    int failedError_ = 0;
};

// Finishes what a killed process left of a transaction on the target at
// root: a switch of records begun is completed, everything else staged is
// removed. Run before the database is read.
void recoverTransactions(const std::string& root = "/flash", const std::string& database = "/flash/var/pdb");

// Creates path (mode 0777 less the creation mask), and its parents when needed.
void makeDirs(const std::string& path);

// path without its trailing "/" characters, then its directory part: /a/b/
// gives /a, "/" gives ".".
std::string parentOf(const std::string& path);

// Copies a regular file with its permission bits into leaf of the directory
// open on dir; false with errno set when anything fails.
[[nodiscard]] bool copyFileInto(const std::string& source, int dir, const std::string& leaf);

// Removes path and, when it is a directory, everything below it.
void removeTree(const std::string& path);

// The name of the staging place of each file system.
inline constexpr const char* stagingName = ".transaction";
