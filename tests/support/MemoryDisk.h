#pragma once

#include "base/FileDescriptor.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/TestFiles.h"

#include <memory>
#include <string>

// A file system image held in memory only, on a loop device of its own: an
// anonymous memory file that other programs (truncate, the formatter,
// losetup, e2fsck) reach through this process's descriptor path. It has no
// name in any file system, so a killed test leaves no image behind, and the
// loop device keeps it until it is detached. In memory since every install
// syncs its target.
class MemoryDisk {
public:
    // Makes an image of size (truncate's form) and formats it with format,
    // a command line to which the image's path is added.
    MemoryDisk(const std::string& size, const std::string& format);

    bool ready() const { return loop_ && loop_->attached(); }
    const std::string& device() const { return loop_->path(); }
    // e2fsck's verdict on the image, changing nothing.
    CommandResult check() const;

private:
    FileDescriptor file_;
    std::string image_; // "/proc/PID/fd/N"
    std::unique_ptr<LoopDevice> loop_;
};
