#pragma once

#include "base/FileDescriptor.h"

#include <string>

// A disk image held in memory only: an anonymous memory file that other
// programs (truncate, mkmedia, losetup, e2fsck) reach through this
// process's descriptor path. It has no name in any file system, so nothing
// is left behind when a test is killed; a loop device attached to it keeps
// it until it is detached.
class MemoryImage {
public:
    MemoryImage();

    bool valid() const { return file_.valid(); }
    // "/proc/PID/fd/N"; valid while this object lives.
    const std::string& path() const { return path_; }

private:
    FileDescriptor file_;
    std::string path_;
};
