#pragma once

#include "disk/MasterBootRecord.h"

// The firmware that started this machine: UEFI firmware leaves
// "/sys/firmware/efi" behind, a BIOS does not.
BootFirmware runningFirmware();

// Formats the EFI system partition that the disk's table carries in entry
// efiPartitionNumber with an empty FAT file system labelled "EFI", so that
// the installed system's post-install step finds it ready for its loader.
// Runs with dots. False, with one report naming the device and the cause,
// when the entry is not an EFI system partition or formatting fails.
bool formatEfiSystemPartition(const char* diskPath);
