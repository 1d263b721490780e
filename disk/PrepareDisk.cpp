#include "disk/PrepareDisk.h"

#include "console/DotTicker.h"
#include "disk/DriveTable.h"
#include "disk/EfiSystemPartition.h"
#include "disk/FormatPartition.h"
#include "disk/InstalledSystem.h"
#include "disk/MasterBootRecord.h"
#include "disk/PackageStates.h"
#include "disk/TreeSnapshot.h"

#include <cstdio>
#include <sys/stat.h>

namespace {

struct KeptData {
    TreeSnapshot branding;
    TreeSnapshot configuration;
};

void say(const char* line)
{
    puts(line);
    fflush(stdout);
}

// With followLinks false, a symbolic link counts as present even when its target is missing.
bool exists(const char* path, bool followLinks)
{
    struct stat st {};
    return (followLinks ? stat(path, &st) : lstat(path, &st)) == 0;
}

// The configuration store of the old system, null when it has none.
const char* findStore()
{
    if (exists("/flash/tern/store", true))
        return "/flash/tern/store";
    if (exists("/flash/rw/store", false))
        return "/flash/rw/store";
    return nullptr;
}

void keepOldConfiguration(InstallTarget& target, KeptData& kept)
{
    // Without a branding image this snapshot is null, and writeBack passes over it.
    kept.branding = takeSnapshot("/flash/var/pdb/branding/image");
    const char* store = findStore();
    if (!store)
        return;
    startDots("Reading old configuration...");
    kept.configuration = takeSnapshot(store);
    stopDots();
    if (!kept.configuration)
        say("ERROR: couldn't keep config - probably not enough memory");
    readPackageStates(target.nameSet);
}

void readOldSystem(InstallTarget& target, bool keepConfiguration, KeptData& kept)
{
    if (!mountInstalledSystem(target, false)) {
        if (keepConfiguration)
            say("WARNING: couldn't keep config - couldn't mount file system");
        return;
    }
    if (keepConfiguration)
        keepOldConfiguration(target, kept);
    unmountInstalledSystem();
}

bool formatPartitions(const char* diskPath)
{
    // A small disk has no partition 2. Where there is one, a failure to
    // format it is a failure of the disk, not a sign of its size: going on
    // would install onto half a file system or into the boot partition.
    PartitionName data = partitionName(diskPath, 2);
    bool hasData = exists(data.text, true);
    if (hasData && !formatPartition(data.text, "Formatting data partition"))
        return false;
    return formatPartition(partitionName(diskPath, 1).text, hasData ? "Formatting boot partition" : "Formatting disk");
}

void makeTopDirectories()
{
    // Parents stand before their children, because mkdir creates one level at a time.
    for (const char* path : {"/flash/rw", "/flash/tern", "/flash/tern/etc", "/flash/var", "/flash/var/pdb"}) {
        if (mkdir(path, 0755) < 0)
            perror(path + 6); // without the "/flash" prefix
    }
}

void writeBack(KeptData& kept)
{
    if (kept.branding) {
        mkdir("/flash/var/pdb/branding", 0755);
        // Without its branding the new system shows the default one.
        (void)restoreSnapshot(kept.branding);
    }
    if (kept.configuration) {
        startDots("Writing back old configuration...");
        bool restored = restoreSnapshot(kept.configuration);
        stopDots();
        if (!restored)
            say("ERROR: couldn't write old configuration - proboably not enough space on the disk");
    }
}

} // namespace

bool prepareDisk(InstallTarget& target, bool keepConfiguration)
{
    KeptData kept;
    readOldSystem(target, keepConfiguration, kept);
    // Under UEFI the disk also gets an EFI system partition for the
    // installed system's loader; a BIOS installation stays as it was.
    BootFirmware firmware = runningFirmware();
    if (!writePartitionTable(target.drive->path, firmware)) {
        say("ERROR: could not create partitions");
        return false;
    }
    if (!formatPartitions(target.drive->path)
        || (firmware == BootFirmware::uefi && !formatEfiSystemPartition(target.drive->path))) {
        say("ERROR: could not format partitions");
        return false;
    }
    if (!mountInstalledSystem(target, true)) {
        say("ERROR: could not mount filesystem");
        return false;
    }
    makeTopDirectories();
    writeBack(kept);
    return true;
}
