/*
 * Records changes to the tree in changes_ and walks that list backwards to restore the earlier
 * state. An entry that is replaced or removed goes through keep, which stores it under a number on
 * the same file system. The records hold pointers to their keys, so a key must outlive them or be
 * handed to own.
 */
#include "packages/transaction/CommitUndo.h"

#include "base/System.h"
#include "packages/transaction/BeneathPath.h"
#include "packages/transaction/FileTransaction.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr const char* keepingName = "kept";

} // namespace

CommitUndo::CommitUndo(std::string root, std::function<std::string(const std::string&)> stagingFor)
    : root_(std::move(root)), stagingFor_(std::move(stagingFor))
{
}

CommitUndo::KeepingPlace& CommitUndo::placeOf(int parent, const std::string& parentPath, uint32_t& index)
{
    struct stat st {};
    dev_t device = ::fstat(parent, &st) == 0 ? st.st_dev : dev_t(-1);
    auto [it, added] = placeOfDevice_.try_emplace(device, uint32_t(places_.size()));
    index = it->second;
    if (!added)
        return places_[index];
    // The place is entered before it proves usable, so a failure is remembered for the device and
    // not tried again. The reference lasts only until another place is added, so a change records
    // the index.
    KeepingPlace& place = places_.emplace_back();
    std::string staging = device == dev_t(-1) ? "" : stagingFor_(parentPath);
    if (staging.empty())
        return place;
    std::string dir = staging + "/" + keepingName;
    if (::mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST)
        return place;
    place.dir = FileDescriptor::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    // Kept entries are renamed back, so they must share the file system.
    place.usable = place.dir && ::fstat(place.dir.get(), &st) == 0 && st.st_dev == device;
    return place;
}

bool CommitUndo::keep(int parent, const std::string& parentPath, const std::string& leaf, const std::string& key, bool link)
{
    uint32_t index = 0;
    KeepingPlace& place = placeOf(parent, parentPath, index);
    if (!place.usable) {
        errno = EXDEV;
        return false;
    }
    // The count rises only on success: the first kept entry is "0", and a failed attempt leaves
    // its number to the next.
    std::string name = std::to_string(kept_);
    bool done = link ? sys::linkAt(parent, leaf.c_str(), place.dir.get(), name.c_str())
                     : sys::renameAt(parent, leaf.c_str(), place.dir.get(), name.c_str());
    if (!done)
        return false;
    changes_.push_back({Kind::kept, &key, kept_++, index, 0});
    return true;
}

void CommitUndo::placed(const std::string& key)
{
    changes_.push_back({Kind::placed, &key});
}

void CommitUndo::removedDirectory(const std::string& key, mode_t mode)
{
    changes_.push_back({Kind::removedDirectory, &key, 0, 0, mode});
}

void CommitUndo::tookDirectories()
{
    for (auto& path : made_)
        changes_.push_back({Kind::madeDirectory, &own(std::move(path))});
    made_.clear();
}

const std::string& CommitUndo::own(std::string key)
{
    // A deque growing at its end leaves references to its elements valid, so pointers already
    // recorded stay good.
    return owned_.emplace_back(std::move(key));
}

void CommitUndo::rollBack()
{
    tookDirectories();
    // For a file moved away and then replaced, the replacement is unlinked first, which frees the
    // name for the kept entry.
    for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
        std::string leaf;
        FileDescriptor parent = openParent(root_, *it->key, false, leaf);
        if (!parent)
            continue;
        switch (it->kind) {
        case Kind::placed:
            // Unlinking a directory fails with EISDIR or EPERM, depending on the system; a tree
            // placed whole is then removed with its content.
            if (!sys::unlinkAt(parent.get(), leaf.c_str()) && (errno == EISDIR || errno == EPERM))
                removeTree(*it->key);
            break;
        case Kind::kept:
            (void)sys::renameAt(places_[it->place].dir.get(), std::to_string(it->number).c_str(), parent.get(), leaf.c_str());
            break;
        case Kind::removedDirectory:
            if (sys::makeDirAt(parent.get(), leaf.c_str(), 0700))
                ::fchmodat(parent.get(), leaf.c_str(), it->mode & 07777, 0);
            break;
        case Kind::madeDirectory:
            sys::unlinkAt(parent.get(), leaf.c_str(), AT_REMOVEDIR);
            break;
        }
    }
    changes_.clear();
}
