#include "disk/DriveTable.h"

#include "base/FileDescriptor.h"
#include "console/DotTicker.h"

#include <cstdio>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>

const DriveEntry driveTable[] = {
    {"/dev/hda", "IDE Primary master (disk C)"},
    {"/dev/hdb", "IDE Primary slave (disk D)"},
    {"/dev/hdc", "IDE Secondary master (disk E)"},
    {"/dev/hdd", "IDE Secondary slave (disk F)"},
    {"/dev/sda", "SATA 1"},
    {"/dev/sdb", "SATA 2"},
    {"/dev/sdc", "SATA 3"},
    {"/dev/sdd", "SATA 4"},
    {"/dev/sde", "SATA 5"},
    {"/dev/sdf", "SATA 6"},
    {"/dev/sdg", "SATA 7"},
    {"/dev/sdh", "SATA 8"},
    {"/dev/xvda", "Virtual Disk"},
    {"/dev/vda", "Virtual Disk"},
    {nullptr, nullptr},
};

namespace {

// The probing window in dot ticks; the limit is tested only between passes.
constexpr unsigned probeTicks = 19;

// A device that answers the CD-ROM drive-status request is a CD-ROM drive
// (the installation CD may sit in any IDE position); anything else that
// opens is a disk.
bool isHardDrive(const char* path)
{
    FileDescriptor device(::open(path, O_RDONLY));
    if (!device)
        return false;
    return ::ioctl(device.get(), CDROM_DRIVE_STATUS, 0) < 0;
}

const DriveEntry* probeOnce()
{
    for (const DriveEntry* row = driveTable; row->path; ++row) {
        if (isHardDrive(row->path))
            return row;
    }
    return nullptr;
}

} // namespace

bool findHardDrive(InstallTarget& target)
{
    puts("");
    startDots("Looking for harddrives...");
    unsigned start = unsigned(tickCount);
    while (!target.drive && unsigned(tickCount) - start <= probeTicks)
        target.drive = probeOnce();
    stopDots();
    if (!target.drive) {
        puts("\nFATAL ERROR: no harddrives found");
        fflush(stdout);
        return false;
    }
    puts("");
    printf("Found harddrive as %s\n", target.drive->label);
    fflush(stdout);
    return true;
}

PartitionName partitionName(const char* diskPath, int number)
{
    PartitionName name {};
    snprintf(name.text, sizeof name.text, "%s%d", diskPath, number);
    return name;
}
