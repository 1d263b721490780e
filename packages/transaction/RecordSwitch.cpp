/*
 * Swaps staged record directories into the database by renames, taking the names in sorted order
 * and working relative to open descriptors. Where a record lies tells how far an earlier run came,
 * so one that was cut short can be repeated: a new record already in place is gone from "records",
 * and an old one already set aside is not moved again. After a failure the same renames can be
 * walked backwards.
 */
#include "packages/transaction/RecordSwitch.h"

#include "base/DirectoryHandle.h"
#include "base/System.h"
#include "packages/transaction/FileTransaction.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int directoryFlags = O_RDONLY | O_DIRECTORY;

bool present(int dir, const std::string& name, struct stat& st)
{
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool openedDir(int dir, const char* name, FileDescriptor& out)
{
    // An existing directory is taken as it is, since a repeated run finds those of the run before
    // it.
    if (!sys::makeDirAt(dir, name, 0700) && errno != EEXIST)
        return false;
    out = FileDescriptor(sys::openBeneath(dir, name, directoryFlags));
    return out.valid();
}


// Puts back the records switched so far, the last first.
bool putBack(int records, int db, int old, int stage, const std::vector<std::string>& switched)
{
    for (auto it = switched.rbegin(); it != switched.rend(); ++it) {
        struct stat st {};
        const char* name = it->c_str();
        // The new record leaves the database first, so that its name is free for the old one.
        if (present(db, *it, st) && !sys::renameAt(db, name, records, name))
            return false;
        if (present(old, *it, st) && !sys::renameAt(old, name, db, name))
            return false;
    }
    // The marker goes last, so a put-back that stops halfway leaves it standing.
    return sys::unlinkAt(stage, "committed", AT_REMOVEDIR);
}

} // namespace

bool switchRecords(const std::string& staging, const std::string& database, std::string& failedName, bool undo,
    bool* undone)
{
    failedName.clear();
    FileDescriptor stage = FileDescriptor::open(staging.c_str(), directoryFlags);
    FileDescriptor db = FileDescriptor::open(database.c_str(), directoryFlags);
    FileDescriptor records, old, marker;
    if (!stage || !db || !openedDir(stage.get(), "records", records) || !openedDir(stage.get(), "committed", marker)
        || !openedDir(stage.get(), "old", old))
        return false;
    std::vector<std::string> names;
    {
        // The names are gathered before any rename, because the renames change the directory being
        // read.
        DirectoryHandle listing(FileDescriptor(sys::openBeneath(records.get(), ".", directoryFlags)));
        while (const dirent* entry = listing.nextWithoutDots())
            names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> switched;
    auto failed = [&] {
        // Kept because the calls of the put-back may overwrite errno.
        int error = errno;
        bool back = undo && putBack(records.get(), db.get(), old.get(), stage.get(), switched);
        if (undone)
            *undone = back;
        errno = error;
        return false;
    };
    for (const auto& name : names) {
        failedName = name;
        struct stat staged {}, current {}, kept {};
        if (!present(records.get(), name, staged))
            continue;
        if (present(db.get(), name, current) && !present(old.get(), name, kept)
            && !sys::renameAt(db.get(), name.c_str(), old.get(), name.c_str()))
            return failed();
        // Noted before the second rename: should that fail, the old record is already set aside
        // and has to come back.
        switched.push_back(name);
        // A removed record was staged as a plain file; keep it for putting back.
        bool done = S_ISDIR(staged.st_mode) ? sys::renameAt(records.get(), name.c_str(), db.get(), name.c_str()) : true;
        if (!done)
            return failed();
    }
    failedName.clear();
    removeTree(staging);
    return true;
}
