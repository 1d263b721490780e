// The first program of the demo's installed system: "/init" of the
// initramfs that EXTLINUX starts from the boot partition.
//
// It loads the drivers its disk needs (the list "/etc/modules": paths below
// the kernel's module folder, in an order that satisfies their dependencies), mounts the system partition read-only
// on "/flash", where the package database code reads it, and shows what the
// installer left: one banner line, the installed packages with their
// versions and states as the database on the disk has them, and the marker
// files in "rw/". Then it powers the machine off. It changes nothing on the
// disk, so what it shows can be compared with the disk read elsewhere.

#include "base/FileStream.h"
#include "demo/system/KernelMounts.h"
#include "drivers/ModuleLoader.h"
#include "packages/Repository.h"
#include "packages/VersionText.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* root = "/flash";
constexpr const char* moduleList = "/etc/modules";

// The data partition of a large disk before the only partition of a small
// one, on an IDE or SATA disk and then on a virtio disk.
constexpr const char* systemPartitions[] = {"/dev/sda2", "/dev/sda1", "/dev/vda2", "/dev/vda1"};
// The data partition has a journal; the one of a small disk may not.
constexpr const char* fileSystemTypes[] = {"ext3", "ext2"};
constexpr int mountAttempts = 50;
constexpr useconds_t mountRetryPause = 100000;

constexpr const char* markers[] = {"rw/REBOOT", "rw/autorun.scr", "rw/RESET", "rw/ENABLE_X86_64"};
constexpr const char* pendingNames[] = {"none", "uninstall", "enable", "disable"};

void loadModules()
{
    InputFile list;
    if (!list.open(moduleList))
        return;
    std::string module;
    while (list >> module) {
        if (loadModule(module.c_str()) != 0)
            printf("router system: module %s did not load\n", module.c_str());
    }
}

const char* mountSystemPartition()
{
    mkdir(root, 0755);
    // Disk drivers may still be adding partitions when their module returns.
    for (int attempt = 0; attempt < mountAttempts; ++attempt) {
        for (const char* partition : systemPartitions) {
            if (access(partition, F_OK) != 0)
                continue;
            for (const char* type : fileSystemTypes) {
                if (mount(partition, root, type, MS_RDONLY, nullptr) == 0)
                    return partition;
            }
        }
        usleep(mountRetryPause);
    }
    return nullptr;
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
    const char* partition = mountSystemPartition();
    if (!partition) {
        printf("router system: no system partition found\n");
        powerOff();
    }
    printf("system partition %s\n", partition);
    showPackages();
    showMarkers();
    powerOff();
}
