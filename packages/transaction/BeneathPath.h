#pragma once

#include "base/FileDescriptor.h"

#include <string>
#include <vector>

// Paths of the target are opened one component at a time below its root and
// never through a symbolic link, so that no link in the tree, whoever put it
// there, leads a write or a removal out of it.

// Whether path lies below root: root, "/", then at least one more byte.
bool isBeneath(const std::string& root, const std::string& path);

// The components of path below root, without empty ones and ".".
std::vector<std::string> componentsBelow(const std::string& root, const std::string& path);

// The directory holding path's last component (leaf), opened below root
// without following a link; missing directories are made on the way when
// create is set. Invalid with errno set (ELOOP for a link or "..", ENOENT
// for a missing directory) otherwise. A path not below root has its parent
// opened as the system finds it.
FileDescriptor openParent(const std::string& root, const std::string& path, bool create, std::string& leaf);

// The parents of a run of paths below one root, opened as openParent opens
// them, with the directories on the way to the last one kept open: paths
// taken in order share most of their way, so each directory is opened once
// while the run stays in it. Each call keeps only the way to its own path's
// parent, and a caller changes nothing but the entry of that path's last
// component, so no directory held open is ever one that was changed.
class ParentChain {
public:
    explicit ParentChain(std::string root) : root_(std::move(root)) {}

    // The directory holding path's last component, as openParent finds it;
    // owned by the chain until the next call. -1 with errno set.
    int open(const std::string& path, bool create, std::string& leaf);
    // Hands over what the last open returned, and forgets the rest.
    FileDescriptor release();
    // The path of each directory the chain makes from now on is appended
    // to made, so that a caller can take them away again.
    void noteMade(std::vector<std::string>* made) { made_ = made; }

private:
    std::string root_;
    // The components below the root on the way, and a descriptor of the
    // root followed by one of each component.
    std::vector<std::string> names_;
    std::vector<FileDescriptor> dirs_;
    // The parent of a path outside the root, opened as the system finds it.
    FileDescriptor plain_;
    bool lastPlain_ = false;
    std::vector<std::string>* made_ = nullptr;
};

// Whether no existing directory on the way from root to path is a link.
bool staysBeneath(const std::string& root, const std::string& path);
