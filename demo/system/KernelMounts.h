#pragma once

#include <string>
#include <vector>

// The kernel's own file systems (devtmpfs on "/dev", proc on "/proc", sysfs
// on "/sys") for as long as the object lives. What mountAll made, the
// destructor takes back in reverse order, the mount points it had to create
// included, so the tree is left as it was found.
class KernelMounts {
public:
    KernelMounts() = default;
    KernelMounts(const KernelMounts&) = delete;
    KernelMounts& operator=(const KernelMounts&) = delete;
    ~KernelMounts();

    // Mounts all three; false, with errno kept, when one does not mount.
    // failedPath() then names it.
    bool mountAll();
    const char* failedPath() const { return failedPath_; }

private:
    struct Mounted {
        const char* path;
        bool madeDirectory;
    };
    std::vector<Mounted> mounted_;
    const char* failedPath_ = nullptr;
};
