// The first program of the demo's installed system: "/init" of the
// initramfs that EXTLINUX starts from the boot partition.
//
// It loads the drivers its disk needs (the list "/etc/modules": paths below
// the kernel's module folder, in an order that satisfies their
// dependencies; a driver for PCI devices the machine lacks is left out, as
// the installer does), finds the system partition on whatever controller
// the disk hangs on, mounts it read-only on "/flash", where the package
// database code reads it, and shows what the installer left: one banner line, the installed packages with their
// versions and states as the database on the disk has them, and the marker
// files in "rw/". Then it powers the machine off. It changes nothing on the
// disk, so what it shows can be compared with the disk read elsewhere.

#include "base/DirectoryHandle.h"
#include "base/FileStream.h"
#include "demo/system/KernelMounts.h"
#include "drivers/ModuleLoader.h"
#include "drivers/PresentHardware.h"
#include "packages/database/Repository.h"
#include "packages/format/VersionText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* root = "/flash";
constexpr const char* moduleList = "/etc/modules";

// The system partition is the one that holds the package database: the
// data partition of a large disk (the boot partition beside it holds only
// the boot loader's files), the only partition of a small one.
constexpr const char* databaseFolder = "/flash/var/pdb";
// The data partition has a journal; the one of a small disk may not.
constexpr const char* fileSystemTypes[] = {"ext3", "ext2"};
// A USB disk is announced a few seconds after its driver loaded.
constexpr int mountAttempts = 150;
constexpr useconds_t mountRetryPause = 100000;

constexpr const char* markers[] = {"rw/REBOOT", "rw/autorun.scr", "rw/RESET", "rw/ENABLE_X86_64"};
constexpr const char* pendingNames[] = {"none", "uninstall", "enable", "disable"};

void loadModules()
{
    InputFile list;
    if (!list.open(moduleList))
        return;
    PresentHardware hardware = PresentHardware::scan();
    std::string module;
    while (list >> module) {
        if (hardware.wants(module.c_str()) && loadModule(module.c_str()) != 0)
            printf("router system: module %s did not load\n", module.c_str());
    }
}

// The partitions the kernel knows, by their device nodes, in name order.
std::vector<std::string> partitions()
{
    std::vector<std::string> found;
    DirectoryHandle blocks("/sys/class/block");
    while (const dirent* entry = blocks.nextWithoutDots()) {
        struct stat status {};
        std::string marker = std::string("/sys/class/block/") + entry->d_name + "/partition";
        if (stat(marker.c_str(), &status) == 0)
            found.push_back(std::string("/dev/") + entry->d_name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool mountsWithDatabase(const std::string& partition)
{
    for (const char* type : fileSystemTypes) {
        if (mount(partition.c_str(), root, type, MS_RDONLY, nullptr) != 0)
            continue;
        struct stat status {};
        if (stat(databaseFolder, &status) == 0 && S_ISDIR(status.st_mode))
            return true;
        umount(root);
    }
    return false;
}

std::string mountSystemPartition()
{
    mkdir(root, 0755);
    // Disk drivers may still be adding disks and partitions when their
    // module returns.
    for (int attempt = 0; attempt < mountAttempts; ++attempt) {
        for (const std::string& partition : partitions())
            if (mountsWithDatabase(partition))
                return partition;
        usleep(mountRetryPause);
    }
    return {};
}

void showPackages()
{
    Repository& repository = theRepository();
    loadRepository(repository, true, "i386");
    for (const auto& record : repository.installed) {
        printf("package %s %s %s %s", record->name.c_str(), versionText(record->version).c_str(),
               record->disabled ? "disabled" : "enabled", record->userForced ? "user" : "auto");
        if (record->pending != PendingAction::none)
            printf(" pending %s", pendingNames[int(record->pending)]);
        printf("\n");
    }
}

void showMarkers()
{
    for (const char* marker : markers) {
        struct stat status {};
        std::string path = std::string(root) + "/" + marker;
        printf("marker %s %s\n", marker, stat(path.c_str(), &status) == 0 ? "present" : "absent");
    }
}

[[noreturn]] void powerOff()
{
    printf("router system: powering off\n");
    fflush(stdout);
    umount(root);
    sync();
    reboot(RB_POWER_OFF);
    // The first process must never end.
    for (;;)
        pause();
}

} // namespace

int main()
{
    printf("router system started\n");
    fflush(stdout);
    KernelMounts kernelMounts;
    if (!kernelMounts.mountAll())
        printf("router system: cannot mount %s: %s\n", kernelMounts.failedPath(), strerror(errno));
    loadModules();
    std::string partition = mountSystemPartition();
    if (partition.empty()) {
        printf("router system: no system partition found\n");
        powerOff();
    }
    printf("system partition %s\n", partition.c_str());
    showPackages();
    showMarkers();
    powerOff();
}
