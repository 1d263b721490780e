// The hard-disk self installation: the machine started from a disk whose
// whole device carries a FAT file system with the packages, "autorun.scr" and
// marker files. Everything needed is read into memory first, because the
// same disk is then partitioned, formatted and filled from memory.

#include "base/FileDescriptor.h"
#include "base/System.h"
#include "console/DotTicker.h"
#include "console/ModeScreen.h"
#include "console/PackageMenu.h"
#include "disk/DriveTable.h"
#include "disk/PrepareDisk.h"
#include "drivers/DiskDrivers.h"
#include "drivers/ModuleLists.h"
#include "drivers/ModuleLoader.h"
#include "flows/AvailableMemory.h"
#include "flows/BootProgram.h"
#include "flows/FeedInstallChild.h"
#include "flows/FileBuffer.h"
#include "flows/FinishInstallation.h"
#include "flows/InstallationFlows.h"
#include "flows/MountedTarget.h"
#include "flows/NotInstalled.h"
#include "packages/plan/MediumPackages.h"
#include "packages/plan/OrderSelection.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned searchTicks = 19;
constexpr size_t bootSectorSize = 512;

// The image's own files beside the packages, in the root of the medium: the
// configuration script, whose presence marks the image's disk, the two
// markers and the prepared boot sector.
constexpr const char* scriptFile = "autorun.scr";
constexpr const char* chooseMarker = "CHOOSE";
constexpr const char* virtualMachineMarker = "VM";
constexpr const char* bootSectorFile = "mbr";

bool onMedium(const char* name)
{
    struct stat status {};
    return stat(mediumFile(name).c_str(), &status) == 0;
}

bool holdsImage(const DriveEntry& drive)
{
    if (mount(drive.path, mediumRoot, "vfat", 0, nullptr) != 0)
        return false;
    if (onMedium(scriptFile))
        return true;
    umount(mediumRoot);
    return false;
}

// The image's disk, probed as a whole device for about 20 dot ticks.
bool findImage(InstallTarget& target)
{
    startDots("Looking for harddrives...");
    unsigned start = unsigned(tickCount);
    while (unsigned(tickCount) - start <= searchTicks) {
        for (const DriveEntry* drive = driveTable; drive->path; ++drive) {
            if (holdsImage(*drive)) {
                target.drive = drive;
                stopDots();
                return true;
            }
        }
        sleep(1);
    }
    stopDots();
    puts("\nFATAL ERROR: No hard disk found");
    return false;
}

struct ImageChoice {
    bool choose = false;
    bool virtualMachine = false;
    bool markerPresent() const { return choose || virtualMachine; }
};

bool choosePackages(const ImageChoice& choice, PackageList& packages)
{
    if (choice.choose) {
        if (PackageMenu(packages).run())
            return true;
        puts("Installation canceled");
        return false;
    }
    for (auto& package : packages)
        package->selected = true;
    return true;
}

// Every package is held at once, so a medium larger than memory is refused
// before the first byte is read rather than ending under the kernel's
// out-of-memory killer.
bool fitsInMemory(const std::vector<PackageEntry*>& order)
{
    struct stat script {};
    uint64_t needed = stat(mediumFile(scriptFile).c_str(), &script) == 0 ? uint64_t(script.st_size) : 0;
    for (const PackageEntry* package : order)
        needed += package->fileSize;
    return enoughMemory(needed + installationMemory, "packages need");
}

bool readPackages(const std::vector<PackageEntry*>& order, std::vector<FileBuffer>& buffers)
{
    // One buffer per package of the order, however many there are.
    buffers.resize(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        printf("Reading: %s...", order[i]->fullName().c_str());
        startDots("");
        bool read = readWholeFile(buffers[i], order[i]->path.c_str());
        stopDots();
        if (!read) {
            printf("\nFATAL ERROR: could not read file %s\n", order[i]->path.c_str());
            return false;
        }
    }
    return true;
}

bool readBootSector(uint8_t (&sector)[bootSectorSize])
{
    FileDescriptor file = FileDescriptor::open(mediumFile(bootSectorFile).c_str(), O_RDONLY);
    if (!file) {
        puts("\nFATAL ERROR: Couldn't open mbr file");
        return false;
    }
    if (sys::readFull(file.get(), sector, sizeof sector) != ssize_t(sizeof sector)) {
        puts("\nFATAL ERROR: Couldn't read mbr file");
        return false;
    }
    return true;
}

bool writeBootSector(const char* diskPath, const uint8_t (&sector)[bootSectorSize])
{
    FileDescriptor disk = FileDescriptor::open(diskPath, O_WRONLY);
    if (!disk) {
        puts("\nFATAL ERROR: Couldn't open disk");
        return false;
    }
    if (!sys::writeAllAt(disk.get(), sector, sizeof sector, 0)) {
        puts("\nFATAL ERROR: Couldn't write to disk");
        return false;
    }
    return true;
}

// The packages of the order, each from its buffer; those that do not go in
// are noted in missed and the next one follows.
bool installFromMemory(const std::vector<PackageEntry*>& order, std::vector<FileBuffer>& buffers, const NameSet& nameSet,
    NotInstalled& missed)
{
    for (size_t i = 0; i < buffers.size(); ++i) {
        FeedOutcome fed = feedInstallChild(buffers[i], nameSet, {stdout, "\nFATAL ERROR: Couldn't start install", nullptr, ""});
        if (!fed)
            return false;
        missed.note(fed, order[i]->fullName());
        buffers[i].release();
    }
    return true;
}

// The configuration script is stored byte for byte; "/flash/rw" is made
// writable for everyone, as the installed system expects.
bool storeConfiguration(const FileBuffer& configuration)
{
    mkdir("/flash/rw", 0666);
    FileDescriptor script = FileDescriptor::open("/flash/rw/autorun.scr", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!script) {
        puts("\nFATAL ERROR: couldn't make script");
        return false;
    }
    if (configuration.size() && !sys::writeAll(script.get(), configuration.data(), configuration.size())) {
        puts("\nFATAL ERROR: Writing configuration failed");
        return false;
    }
    return true;
}

void markVirtualMachine()
{
    FileDescriptor marker = FileDescriptor::open("/flash/rw/ENABLE_X86_64", O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

} // namespace

bool hardDiskInstallation(InstallTarget& target)
{
    showModeScreen("hard disk installation");
    puts("");
    puts("Loading drivers");
    loadDiskDrivers();
    loadModuleList(fatModules);
    if (!findImage(target))
        return false;

    ImageChoice choice {onMedium(chooseMarker), onMedium(virtualMachineMarker)};
    PackageList packages;
    if (!readMediumPackages(packages) || !choosePackages(choice, packages))
        return false;
    std::vector<PackageEntry*> order;
    planInstallOrder(packages, order);
    std::vector<FileBuffer> buffers;
    if (!fitsInMemory(order) || !readPackages(order, buffers))
        return false;
    FileBuffer configuration;
    if (!readWholeFile(configuration, mediumFile(scriptFile).c_str())) {
        puts("\nFATAL ERROR: could not read configuration");
        return false;
    }
    uint8_t bootSector[bootSectorSize] {};
    if (!choice.markerPresent() && !readBootSector(bootSector))
        return false;
    umount(mediumRoot);

    if (!choice.markerPresent()) {
        if (!writeBootSector(target.drive->path, bootSector))
            return false;
    } else if (!refreshTargetBootProgram(target)) {
        return false;
    }

    puts("");
    if (!prepareDisk(target, false))
        return false;
    puts("");
    MountedTarget mountedTarget;
    NotInstalled missed;
    if (!installFromMemory(order, buffers, target.nameSet, missed) || !storeConfiguration(configuration))
        return false;
    if (choice.virtualMachine)
        markVirtualMachine();
    if (!mountedTarget.allWritten())
        return false;
    finishInstallation();
    if (!missed.announce())
        return false;
    sleep(2);
    return true;
}
