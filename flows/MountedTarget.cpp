#include "flows/MountedTarget.h"

#include "disk/InstalledSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// syncfs reports a write-back error of the file system once to every
// descriptor opened before it happened.
bool written(const FileDescriptor& tree)
{
    return !tree || syncfs(tree.get()) == 0;
}

} // namespace

MountedTarget::MountedTarget()
    : root_(FileDescriptor::open("/flash", O_RDONLY | O_DIRECTORY))
    , boot_(FileDescriptor::open("/flash/boot", O_RDONLY | O_DIRECTORY))
{
}

MountedTarget::~MountedTarget()
{
    // After a finished installation the tree is already unmounted, and the
    // unmounts fail harmlessly.
    boot_.reset();
    root_.reset();
    sync();
    unmountInstalledSystem();
}

bool MountedTarget::allWritten()
{
    bool allTaken = written(root_) && written(boot_);
    // The watch ends here, so that nothing holds the tree when it is unmounted.
    boot_.reset();
    root_.reset();
    if (allTaken)
        return true;
    printf("\nFATAL ERROR: the disk did not take the installed files: %s\n", strerror(errno));
    return false;
}
