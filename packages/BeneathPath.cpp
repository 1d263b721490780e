#include "packages/BeneathPath.h"

#include "base/System.h"
#include "packages/FileTransaction.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int directoryFlags = O_RDONLY | O_DIRECTORY;

std::vector<std::string> components(const std::string& path, size_t from)
{
    std::vector<std::string> parts;
    for (size_t start = from; start <= path.size();) {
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

FileDescriptor openPlainParent(const std::string& path, bool create, std::string& leaf)
{
    std::string parent = parentOf(path);
    if (create)
        makeDirs(parent);
    // Trailing slashes do not count as a separator: "a/b/" has the leaf "b". A path of slashes
    // alone keeps one slash as its leaf.
    size_t slash = path.find_last_not_of('/');
    slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
    leaf = path.substr(slash == std::string::npos ? 0 : slash + 1);
    while (leaf.size() > 1 && leaf.back() == '/')
        leaf.pop_back();
    return FileDescriptor::open(parent.c_str(), directoryFlags);
}

} // namespace

bool isBeneath(const std::string& root, const std::string& path)
{
    // The slash test keeps "/mnt2/x" from counting as below "/mnt". The root is expected without a
    // trailing slash.
    return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

FileDescriptor openParent(const std::string& root, const std::string& path, bool create, std::string& leaf)
{
    if (!isBeneath(root, path))
        return openPlainParent(path, create, leaf);
    std::vector<std::string> parts = components(path, root.size() + 1);
    FileDescriptor dir = FileDescriptor::open(root.c_str(), directoryFlags);
    if (parts.empty()) {
        errno = ENOENT;
        return {};
    }
    leaf = parts.back();
    parts.pop_back();
    if (leaf == "..") {
        errno = ELOOP;
        return {};
    }
    for (const auto& part : parts) {
        if (!dir)
            return {};
        if (part == "..") {
            errno = ELOOP;
            return {};
        }
        int next = sys::openBeneath(dir.get(), part.c_str(), directoryFlags);
        if (next < 0 && errno == ENOENT && create) {
            if (!sys::makeDirAt(dir.get(), part.c_str(), 0777) && errno != EEXIST)
                return {};
            next = sys::openBeneath(dir.get(), part.c_str(), directoryFlags);
        }
        // A link at a component shows as ELOOP, or as ENOTDIR for O_DIRECTORY.
        if (next < 0 && errno == ENOTDIR) {
            struct stat st {};
            if (::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                errno = ELOOP;
        }
        dir = FileDescriptor(next);
    }
    return dir;
}

bool staysBeneath(const std::string& root, const std::string& path)
{
    std::string leaf;
    // A missing directory cannot be a link, so ENOENT counts as staying beneath; other failures do
    // not.
    return openParent(root, path, false, leaf) || errno == ENOENT;
}
