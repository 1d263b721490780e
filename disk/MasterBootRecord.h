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
[[nodiscard]] bool writePartitionTable(const char* diskPath);

// Puts bootCode, followed by zeros, over the first 446 bytes of the disk's
// first sector and keeps the partition entries and the signature as read.
[[nodiscard]] bool refreshBootProgram(const char* diskPath);

constexpr size_t bootRecordSize = 512;

// A first sector with bootCode, an empty partition table and the boot
// signature: what a sector without one is rebuilt around, for media that
// carry the sector as a file.
void buildEmptyBootRecord(uint8_t (&sector)[bootRecordSize]);
