/*
 * Mounts the kernel's file systems and makes mount points, each step going ahead whatever the
 * earlier ones returned.
 */
#include "startup/KernelFileSystems.h"

#include <sys/mount.h>
#include <sys/stat.h>

void prepareKernelFileSystems()
{
    mount("proc", "/proc", "proc", 0, nullptr);
    mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
    mkdir("/sys", 0755);
    mount("sysfs", "/sys", "sysfs", 0, nullptr);
    mkdir("/flash", 0755);
    mkdir("/ram", 0755);
}
