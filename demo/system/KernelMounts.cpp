/*
 * Mounts the kernel's file systems from one fixed table and notes each success, so that the
 * destructor undoes just those. The first failure ends mountAll; mounts made before it stay until
 * the object is destroyed.
 */
#include "demo/system/KernelMounts.h"

#include <cerrno>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct KernelFileSystem {
    const char* type;
    const char* path;
};

constexpr KernelFileSystem kernelFileSystems[] = {
    {"devtmpfs", "/dev"},
    {"proc", "/proc"},
    {"sysfs", "/sys"},
};

} // namespace

bool KernelMounts::mountAll()
{
    for (const KernelFileSystem& fileSystem : kernelFileSystems) {
        // mkdir also fails when the directory already exists; such a mount point is not removed
        // later.
        bool madeDirectory = mkdir(fileSystem.path, 0755) == 0;
        if (mount(fileSystem.type, fileSystem.path, fileSystem.type, 0, nullptr) != 0) {
            // rmdir may overwrite errno, which the callers turn into their message.
            int error = errno;
            if (madeDirectory)
                rmdir(fileSystem.path);
            failedPath_ = fileSystem.path;
            errno = error;
            return false;
        }
        mounted_.push_back({fileSystem.path, madeDirectory});
    }
    return true;
}

KernelMounts::~KernelMounts()
{
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) {
        // A program that left something open there must not keep the
        // installer from unmounting the new root afterwards.
        if (umount(it->path) != 0)
            umount2(it->path, MNT_DETACH);
        if (it->madeDirectory)
            rmdir(it->path);
    }
}
