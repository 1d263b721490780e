#include "packages/transaction/KnownDirectories.h"

#include "packages/transaction/BeneathPath.h"
#include "packages/transaction/FileTransaction.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

using Directory = KnownDirectories::Directory;
using State = KnownDirectories::State;

std::string leafOf(const std::string& dir)
{
    size_t slash = dir.rfind('/');
    return slash == std::string::npos ? dir : dir.substr(slash + 1);
}

bool isTopmost(const std::string& dir)
{
    return dir == "/" || dir == ".";
}

// A directory that does not exist (or may not be used) as such: the nearest
// existing one is that of the directory above.
Directory inherited(const Directory& up, State state)
{
    Directory directory = up;
    directory.state = state;
    directory.counted = false;
    return directory;
}

Directory present(const std::string& dir, dev_t device, const Directory* up)
{
    Directory directory;
    directory.state = State::present;
    directory.nearest = dir;
    directory.device = device;
    directory.top = up && up->state == State::present && up->device == device ? up->top : dir;
    return directory;
}

} // namespace

const Directory& KnownDirectories::lookup(const std::string& dir)
{
    if (auto it = known_.find(dir); it != known_.end())
        return it->second;
    Directory found = isBeneath(root_, dir) ? lookUpBelowRoot(dir, lookup(parentOf(dir))) : lookUpElsewhere(dir);
    return known_.emplace(dir, std::move(found)).first->second;
}

// The directory above is known, so one lstat tells the rest: the way to
// dir holds no link once the way to its parent holds none.
Directory KnownDirectories::lookUpBelowRoot(const std::string& dir, const Directory& up)
{
    if (up.state != State::present)
        return inherited(up, up.state);
    if (leafOf(dir) == "..")
        return inherited(up, State::blocked);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) < 0)
        return inherited(up, errno == ENOENT ? State::missing : State::blocked);
    if (!S_ISDIR(st.st_mode))
        return inherited(up, State::blocked);
    return present(dir, st.st_dev, &up);
}

// The root itself, and directories outside it, which are taken as the
// system finds them; a root that is not a directory holds nothing.
Directory KnownDirectories::lookUpElsewhere(const std::string& dir)
{
    bool isRoot = dir == root_;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (isRoot && !S_ISDIR(st.st_mode))
            return Directory {State::blocked, {}, 0, {}, false};
        // The staging of a file system lies as high on it as the root allows.
        return present(dir, st.st_dev, isRoot || isTopmost(dir) ? nullptr : &lookup(parentOf(dir)));
    }
    if (isTopmost(dir))
        return Directory {};
    return inherited(lookup(parentOf(dir)), State::missing);
}

size_t KnownDirectories::countNewMissing(const std::string& dir)
{
    size_t count = 0;
    for (std::string at = dir;; at = parentOf(at)) {
        auto it = known_.find(at);
        if (it == known_.end() || it->second.state != State::missing || it->second.counted)
            return count;
        it->second.counted = true;
        ++count;
        if (isTopmost(at))
            return count;
    }
}
