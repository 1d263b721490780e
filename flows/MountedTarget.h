#pragma once

#include "base/FileDescriptor.h"

// The target tree on "/flash" (and "/flash/boot") from the moment disk
// preparation has mounted it to the end of the flow.
//
// The kernel writes file data back long after an installing child has closed
// its files, so a disk that refuses writes would pass unnoticed and the
// installation be reported as done; allWritten asks the kernel. Only errors
// after this object was made count.
//
// Whichever way the flow ends, the tree is synced and unmounted when this
// object goes, so that the packages installed before a failure are on the
// disk, consistent, when the machine restarts without syncing.
class MountedTarget {
public:
    MountedTarget();
    ~MountedTarget();
    MountedTarget(const MountedTarget&) = delete;
    MountedTarget& operator=(const MountedTarget&) = delete;

    // Writes back everything of the tree and reports whether the disk took
    // all of it; prints the fatal message when not. Ends the watch.
    [[nodiscard]] bool allWritten();

private:
    FileDescriptor root_;
    FileDescriptor boot_;
};
