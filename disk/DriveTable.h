#pragma once

#include "disk/InstallTarget.h"

#include <cstddef>
#include <sys/types.h>

// One candidate system disk: the device node of the whole disk and the name
// shown to the user. Both point to constant text.
struct DriveEntry {
    const char* path;
    const char* label;
};

// The disks probed, in order of preference, ended by a row whose path is null.
extern const DriveEntry driveTable[];

// Probes driveTable for about 20 dot ticks and records the first device that
// opens and is not a CD-ROM drive in target.drive; a device whose number is
// medium (the one the installation medium is mounted from; 0 for none) is
// passed over. A drive already set is taken as found without probing. False,
// with the fatal message printed, when no disk answered in time.
[[nodiscard]] bool findHardDrive(InstallTarget& target, dev_t medium = 0);

// The device name of partition number (1 or 2) of a disk: its path followed
// by the digit, with a "p" between when the path ends in a digit.
constexpr size_t partitionNameSize = 128;
struct PartitionName {
    char text[partitionNameSize];
};
PartitionName partitionName(const char* diskPath, int number);
