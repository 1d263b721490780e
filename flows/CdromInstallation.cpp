// The CD-ROM installation: loads the disk drivers, finds the CD and then the
// disk (never the one the CD was written to), lets the user choose its
// packages, asks the two questions, prepares the disk, feeds every chosen
// package file to its own installing child and finishes the installed
// system. The disk is untouched until both questions have been answered;
// after that there is no way back.

#include "base/FileDescriptor.h"
#include "base/SmallBufferStream.h"
#include "console/PackageMenu.h"
#include "console/ProcessConsole.h"
#include "console/Prompts.h"
#include "disk/DriveTable.h"
#include "disk/PrepareDisk.h"
#include "drivers/DiskDrivers.h"
#include "flows/AvailableMemory.h"
#include "flows/BootProgram.h"
#include "flows/FeedInstallChild.h"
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

namespace {

const char* const cdromDeviceTable[] = {
    "/dev/hda", "/dev/hdb", "/dev/hdc", "/dev/hdd", "/dev/sr0", "/dev/sr1", "/dev/sr2", "/dev/sr3", nullptr,
};

// Disks an installation CD may have been written to, as a USB stick is
// today. They are tried after every CD drive, and one counts only when its
// file system holds packages, so that an old image on a disk is not taken.
const char* const writtenCdTable[] = {
    "/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde", "/dev/sdf", "/dev/sdg", "/dev/sdh", nullptr,
};

constexpr int cdromPasses = 20;

// The traditional magic in the upper half of the flags, read-only below it.
constexpr unsigned long cdromMountFlags = MS_MGC_VAL | MS_RDONLY;

bool mountOn(const char* device, dev_t& medium)
{
    if (mount(device, mediumRoot, "iso9660", cdromMountFlags, nullptr) != 0)
        return false;
    struct stat status {};
    medium = stat(device, &status) == 0 ? status.st_rdev : 0;
    return true;
}

bool mountWrittenCd(const char* device, dev_t& medium)
{
    if (!mountOn(device, medium))
        return false;
    if (mediumHoldsPackages())
        return true;
    umount(mediumRoot);
    return false;
}

// A drive may still be spinning up and a USB stick still be announced, so
// the tables are tried once a second. medium becomes the number of the
// device the CD is mounted from.
bool mountCdrom(dev_t& medium)
{
    for (int pass = 0; pass < cdromPasses; ++pass) {
        for (const char* const* device = cdromDeviceTable; *device; ++device)
            if (mountOn(*device, medium))
                return true;
        for (const char* const* device = writtenCdTable; *device; ++device)
            if (mountWrittenCd(*device, medium))
                return true;
        sleep(1);
    }
    puts("\nFATAL ERROR: no CD-ROM found");
    return false;
}

bool confirmErase(bool& keepConfiguration)
{
    keepConfiguration = askYesNo("Do you want to keep old configuration? ");
    puts("");
    puts("Warning: all data on the disk will be erased!");
    puts("");
    if (!askYesNo("Continue?"))
        return false;
    puts("");
    return true;
}

// A package file the CD cannot read ends the installation; those before it
// stay installed.
FeedOutcome installFromCdrom(const PackageEntry& package, const NameSet& nameSet)
{
    FileDescriptor file = FileDescriptor::open(package.path.c_str(), O_RDONLY);
    SmallBufferSource source(file.get());
    return feedInstallChild(source, nameSet,
        {stdout, "\nFATAL ERROR: couldn't start install", "\nFATAL ERROR: corrupted CD-ROM", ""});
}

} // namespace

bool cdromInstallation(InstallTarget& target)
{
    enterRawMode(consoleState);
    puts("Loading drivers");
    loadDiskDrivers();
    dev_t medium = 0;
    if (!mountCdrom(medium) || !findHardDrive(target, medium))
        return false;
    // Asked before the user chooses anything.
    if (!enoughMemory(installationMemory, "the installation needs"))
        return false;
    PackageList packages;
    if (!readMediumPackages(packages))
        return false;
    if (!PackageMenu(packages).run()) {
        puts("Installation canceled");
        return false;
    }
    bool keepConfiguration = false;
    if (!confirmErase(keepConfiguration))
        return false;

    if (!refreshTargetBootProgram(target) || !prepareDisk(target, keepConfiguration))
        return false;
    puts("");

    MountedTarget mountedTarget;
    std::vector<PackageEntry*> order;
    planInstallOrder(packages, order);
    NotInstalled missed;
    for (const PackageEntry* package : order) {
        FeedOutcome fed = installFromCdrom(*package, target.nameSet);
        if (!fed)
            return false;
        missed.note(fed, package->fullName());
    }
    if (!mountedTarget.allWritten())
        return false;

    finishInstallation();
    return missed.announce();
}
