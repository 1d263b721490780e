#include "disk/InstalledSystem.h"

#include "disk/DriveTable.h"

#include <sys/mount.h>
#include <sys/stat.h>

namespace {

constexpr const char* root = "/flash";
constexpr const char* bootRoot = "/flash/boot";

bool mountAs(InstallTarget& target, const char* type, bool withBoot)
{
    PartitionName boot = partitionName(target.drive->path, 1);
    PartitionName data = partitionName(target.drive->path, 2);
    if (mount(data.text, root, type, 0, nullptr) != 0)
        return mount(boot.text, root, type, 0, nullptr) == 0;
    if (!withBoot)
        return true;
    mkdir(bootRoot, 0755);
    // The boot partition carries no journal.
    if (mount(boot.text, bootRoot, "ext2", 0, nullptr) == 0)
        return true;
    umount(root);
    return false;
}

} // namespace

bool mountInstalledSystem(InstallTarget& target, bool withBoot)
{
    return mountAs(target, "ext3", withBoot) || mountAs(target, "ext2", withBoot);
}

void unmountInstalledSystem()
{
    umount(bootRoot);
    umount(root);
}
