#pragma once

#include "base/FileDescriptor.h"

#include <string>

// Paths of the target are opened one component at a time below its root and
// never through a symbolic link, so that no link in the tree, whoever put it
// there, leads a write or a removal out of it.

// Whether path lies below root: root, "/", then at least one more byte.
bool isBeneath(const std::string& root, const std::string& path);

// The directory holding path's last component (leaf), opened below root
// without following a link; missing directories are made on the way when
// create is set. Invalid with errno set (ELOOP for a link or "..", ENOENT
// for a missing directory) otherwise. A path not below root has its parent
// opened as the system finds it.
FileDescriptor openParent(const std::string& root, const std::string& path, bool create, std::string& leaf);

// Whether no existing directory on the way from root to path is a link.
bool staysBeneath(const std::string& root, const std::string& path);
