#pragma once

#include <string>

struct DriveEntry;

// What the chosen disk is, for the line that names it: the kind of disk
// where the row's label leaves it open (the "sd" rows serve IDE, SATA, SCSI,
// RAID and USB disks alike), then its size. "IDE disk, 256 MiB", "USB disk,
// 8 GiB", or just "256 MiB"; empty when the kernel tells neither.
std::string describeDrive(const DriveEntry& row);
