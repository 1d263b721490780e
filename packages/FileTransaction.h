#pragma once

#include "base/FileStream.h"
#include "base/TextOrder.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>

enum class FileOperationKind { move = 0, newFile = 1, symbolicLink = 3, remove = 4 };

struct FileOperation {
    FileOperationKind kind;
    // The source of a move, the temporary file of a new file, the target of a link.
    std::string argument;
};

// Every change the package manager makes to the target, held back until
// commit: at most one pending operation per target path, applied in path
// order. Until then only temporary files appear; discarding a transaction
// without a commit leaves them where they were written.
class FileTransaction {
public:
    // Inserts or replaces the operation for path. A replaced new file's
    // temporary file is deleted at once.
    void setOperation(const std::string& path, FileOperationKind kind, std::string argument);

    // A temporary file for the new content of path, placed on the target's
    // own file system when it has room for the size hint plus a tenth, in
    // "/ram" otherwise. The stream is not open (errno set) when no file could
    // be made, with ENOSPC when the content could not fit on the target's
    // file system even by copying; the caller writes, closes and checks it.
    std::unique_ptr<OutputFile> createFile(const std::string& path, uint64_t sizeHint, mode_t mode);

    // Removes path at commit when it exists now; otherwise forgets whatever
    // was pending for it.
    void scheduleRemove(const std::string& path);
    void scheduleMove(const std::string& source, const std::string& destination);
    void scheduleSymlink(const std::string& target, const std::string& linkPath);

    // Whether path can serve as a directory of this transaction: nothing but
    // a removal is pending for it (that removal is cancelled) and it is
    // missing or a directory.
    bool claimDirectory(const std::string& path);

    // Removals and links first, then moves and new files, each pass in path
    // order; across file systems a move is a copy that removes its source
    // once whole. Failures are printed or ignored and the rest still applied.
    void commit();

    const TextMap<FileOperation>& operations() const { return operations_; }

private:
    std::string temporaryDirFor(const std::string& path, uint64_t sizeHint);

    TextMap<FileOperation> operations_;
    // Bytes waiting in "/ram" to be copied at commit, per target file system.
    std::map<dev_t, uint64_t> stagedBytes_;
};

// Creates path (mode 0777 less the creation mask), and its parents when needed.
void makeDirs(const std::string& path);

// path without its trailing "/" characters, then its directory part: /a/b/
// gives /a, "/" gives ".".
std::string parentOf(const std::string& path);

// Copies a regular file with its permission bits; false when anything fails.
bool copyFile(const std::string& source, const std::string& destination);
