/*
 * Finds the parent directory of a path by stepping down from the root, opening each component
 * relative to the descriptor of the one above. ParentChain::open splits the path with
 * componentsBelow, keeps the descriptors it shares with the previous path and opens the rest
 * through openComponent; paths outside the root go to openPlainParent. openParent and staysBeneath
 * each use a chain for a single path. The reason for a failure travels in errno, so it must be
 * read before another call changes it.
 */
#include "packages/transaction/BeneathPath.h"

#include "base/System.h"
#include "packages/transaction/FileTransaction.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int directoryFlags = O_RDONLY | O_DIRECTORY;

FileDescriptor openPlainParent(const std::string& path, bool create, std::string& leaf)
{
    std::string parent = parentOf(path);
    if (create)
        makeDirs(parent);
    // Trailing slashes do not count: in "/a/b//" the last other byte is b, the slash before it is
    // at 2, and the leaf "b//" is trimmed to "b". A path of slashes alone gives "/".
    size_t slash = path.find_last_not_of('/');
    slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
    leaf = path.substr(slash == std::string::npos ? 0 : slash + 1);
    while (leaf.size() > 1 && leaf.back() == '/')
        leaf.pop_back();
    return FileDescriptor::open(parent.c_str(), directoryFlags);
}

// One directory below dir, made first when create is set and it is missing.
// A link at it shows as ELOOP (for O_DIRECTORY the system says ENOTDIR).
int openComponent(int dir, const std::string& part, bool create, bool& made)
{
    made = false;
    // componentsBelow leaves ".." in, and following it would climb back up, so it is refused the
    // way a link is.
    if (part == "..") {
        errno = ELOOP;
        return -1;
    }
    int next = sys::openBeneath(dir, part.c_str(), directoryFlags);
    if (next < 0 && errno == ENOENT && create) {
        made = sys::makeDirAt(dir, part.c_str(), 0777);
        // EEXIST means something appeared there since the first try; the second open decides
        // whether it is usable, and made stays false because this call did not create it.
        if (!made && errno != EEXIST)
            return -1;
        next = sys::openBeneath(dir, part.c_str(), directoryFlags);
    }
    if (next < 0 && errno == ENOTDIR) {
        struct stat st {};
        if (::fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            errno = ELOOP;
    }
    return next;
}

} // namespace

std::vector<std::string> componentsBelow(const std::string& root, const std::string& path)
{
    std::vector<std::string> parts;
    // Expects a path that isBeneath accepts, since it skips the root's length plus one slash
    // unchecked. With root "/t", "/t/a//./b" gives a and b.
    for (size_t start = root.size() + 1; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

bool isBeneath(const std::string& root, const std::string& path)
{
    // The slash test keeps "/target2/x" from counting as below "/target".
    return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

int ParentChain::open(const std::string& path, bool create, std::string& leaf)
{
    plain_.reset();
    lastPlain_ = !isBeneath(root_, path);
    if (lastPlain_) {
        plain_ = openPlainParent(path, create, leaf);
        return plain_.get();
    }
    std::vector<std::string> parts = componentsBelow(root_, path);
    if (parts.empty()) {
        errno = ENOENT;
        return -1;
    }
    leaf = parts.back();
    parts.pop_back();
    if (leaf == "..") {
        errno = ELOOP;
        return -1;
    }
    // dirs_ holds one descriptor more than names_ has names, the root's. After a/b/c, the parent
    // a/b/d keeps 2 names and 3 descriptors (root, a, b), and only d is opened.
    size_t kept = 0;
    while (kept < names_.size() && kept < parts.size() && names_[kept] == parts[kept])
        ++kept;
    names_.resize(kept);
    if (dirs_.empty()) {
        FileDescriptor top = FileDescriptor::open(root_.c_str(), directoryFlags);
        if (!top)
            return -1;
        dirs_.push_back(std::move(top));
    }
    dirs_.resize(kept + 1);
    for (size_t i = kept; i < parts.size(); ++i) {
        bool made = false;
        int next = openComponent(dirs_.back().get(), parts[i], create, made);
        // Noted before the failure check, so a directory that was made but could not be opened is
        // still reported to the caller.
        if (made && made_) {
            std::string dir = root_;
            for (size_t j = 0; j <= i; ++j)
                dir += "/" + parts[j];
            made_->push_back(std::move(dir));
        }
        if (next < 0)
            return -1;
        dirs_.emplace_back(next);
        names_.push_back(parts[i]);
    }
    return dirs_.back().get();
}

FileDescriptor ParentChain::release()
{
    // Meant for use after a successful open, as openParent does. Both lists are then cleared
    // together, so a later open starts from the root again.
    FileDescriptor last = lastPlain_ || dirs_.empty() ? std::move(plain_) : std::move(dirs_.back());
    names_.clear();
    dirs_.clear();
    return last;
}

FileDescriptor openParent(const std::string& root, const std::string& path, bool create, std::string& leaf)
{
    ParentChain chain(root);
    if (chain.open(path, create, leaf) < 0)
        return {};
    return chain.release();
}

bool staysBeneath(const std::string& root, const std::string& path)
{
    std::string leaf;
    // A missing directory counts as staying beneath, because everything before it was opened
    // without meeting a link and nothing exists after it.
    return openParent(root, path, false, leaf) || errno == ENOENT;
}
