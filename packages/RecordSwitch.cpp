#include "packages/RecordSwitch.h"

#include "base/DirectoryHandle.h"
#include "base/System.h"
#include "packages/FileTransaction.h"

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
    // An existing directory is accepted, because a repeated run finds those of the earlier one.
    if (!sys::makeDirAt(dir, name, 0700) && errno != EEXIST)
        return false;
    out = FileDescriptor(sys::openBeneath(dir, name, directoryFlags));
    return out.valid();
}

} // namespace

bool switchRecords(const std::string& staging, const std::string& database, std::string& failedName)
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
        DirectoryHandle listing(FileDescriptor(sys::openBeneath(records.get(), ".", directoryFlags)));
        while (const dirent* entry = listing.nextEntry())
            names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        failedName = name;
        struct stat staged {}, current {}, kept {};
        if (!present(records.get(), name, staged))
            continue;
        if (present(db.get(), name, current) && !present(old.get(), name, kept)
            && !sys::renameAt(db.get(), name.c_str(), old.get(), name.c_str()))
            return false;
        bool done = S_ISDIR(staged.st_mode) ? sys::renameAt(records.get(), name.c_str(), db.get(), name.c_str())
                                            : sys::unlinkAt(records.get(), name.c_str());
        if (!done)
            return false;
    }
    failedName.clear();
    removeTree(staging);
    return true;
}
