#pragma once

#include <cstddef>
#include <cstdint>

// Writes the system's partition table into the first sector of a whole disk:
// a bootable partition of 32 MiB from sector 1 and a data partition behind it
// on a disk of at least 128 MiB, one bootable partition on a smaller disk. A
// sector without the boot signature is rebuilt around bootCode; one with the
// signature keeps its first 446 bytes. Then asks the kernel to re-read the
// table. A disk past 2 TiB gets a table that covers its first 2 TiB, and a
// line saying so. Runs with dots; true when the sector was written.
//
// For a disk that UEFI firmware is to start, entry 3 adds an EFI system
// partition (type 0xEF) of efiPartitionSectors at the end of the disk and
// the partition before it ends where it starts; entries 1 and 2 keep their
// numbers, starts and roles. A disk without room for it is refused.
enum class BootFirmware { bios, uefi };
[[nodiscard]] bool writePartitionTable(const char* diskPath, BootFirmware firmware = BootFirmware::bios);

constexpr int efiPartitionNumber = 3;
constexpr uint32_t efiPartitionSectors = 32768; // 16 MiB

// Puts bootCode, followed by zeros, over the first 446 bytes of the disk's
// first sector and keeps the partition entries and the signature as read.
[[nodiscard]] bool refreshBootProgram(const char* diskPath);

constexpr size_t bootRecordSize = 512;

// A first sector with bootCode, an empty partition table and the boot
// signature: what a sector without one is rebuilt around, for media that
// carry the sector as a file.
void buildEmptyBootRecord(uint8_t (&sector)[bootRecordSize]);
