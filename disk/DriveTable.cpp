#include "disk/DriveTable.h"

#include "base/FileDescriptor.h"
#include "console/DotTicker.h"
#include "disk/DriveDescription.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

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
    {"/dev/nvme0n1", "NVMe 1"},
    {"/dev/nvme1n1", "NVMe 2"},
    {"/dev/nvme2n1", "NVMe 3"},
    {"/dev/nvme3n1", "NVMe 4"},
    {nullptr, nullptr},
};

namespace {

// The probing window in dot ticks; the limit is tested only between passes.
constexpr unsigned probeTicks = 19;

// A device that answers the CD-ROM drive-status request is a CD-ROM drive
// (the installation CD may sit in any IDE position); anything else that
// opens is a disk, unless it is the device the installation medium is
// mounted from (an installation CD written to a USB stick is a disk too).
bool isHardDrive(const char* path, dev_t medium)
{
    FileDescriptor device(::open(path, O_RDONLY));
    if (!device)
        return false;
    struct stat status {};
    if (medium && fstat(device.get(), &status) == 0 && S_ISBLK(status.st_mode) && status.st_rdev == medium)
        return false;
    return ::ioctl(device.get(), CDROM_DRIVE_STATUS, 0) < 0;
}

const DriveEntry* probeOnce(dev_t medium)
{
    for (const DriveEntry* row = driveTable; row->path; ++row) {
        if (isHardDrive(row->path, medium))
            return row;
    }
    return nullptr;
}

void printFound(const DriveEntry& row)
{
    std::string description = describeDrive(row);
    if (description.empty())
        printf("Found harddrive as %s\n", row.label);
    else
        printf("Found harddrive as %s (%s)\n", row.label, description.c_str());
}

} // namespace

bool findHardDrive(InstallTarget& target, dev_t medium)
{
    puts("");
    startDots("Looking for harddrives...");
    unsigned start = unsigned(tickCount);
    while (!target.drive && unsigned(tickCount) - start <= probeTicks)
        target.drive = probeOnce(medium);
    stopDots();
    if (!target.drive) {
        puts("\nFATAL ERROR: no harddrives found");
        fflush(stdout);
        return false;
    }
    puts("");
    printFound(*target.drive);
    fflush(stdout);
    return true;
}

PartitionName partitionName(const char* diskPath, int number)
{
    PartitionName name {};
    // A disk whose name ends in a digit ("/dev/nvme0n1") puts a "p" before
    // the partition's number, as the kernel names them.
    size_t length = strlen(diskPath);
    bool digitLast = length && isdigit(static_cast<unsigned char>(diskPath[length - 1]));
    snprintf(name.text, sizeof name.text, digitLast ? "%sp%d" : "%s%d", diskPath, number);
    return name;
}
