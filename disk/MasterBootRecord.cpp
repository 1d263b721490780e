#include "disk/MasterBootRecord.h"

#include "base/Endian.h"
#include "base/FileDescriptor.h"
#include "base/System.h"
#include "console/DotTicker.h"
#include "disk/BootCode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t sectorSize = bootRecordSize;
constexpr size_t entriesOffset = 446;
constexpr size_t entrySize = 16;
constexpr size_t signatureOffset = 510;

// Capping the size keeps the sector count within the 32-bit entry fields.
constexpr uint64_t largestDiskBytes = 0x1FFFFFFFE00ull;
constexpr uint64_t largeDiskBytes = 134217728;
constexpr uint32_t bootPartitionSectors = 65536;

constexpr uint8_t active = 0x80;
constexpr uint8_t linuxType = 0x83;
constexpr uint8_t efiSystemType = 0xEF;

// A UEFI installation adds an EFI system partition at the end of the disk,
// in entry 3, so that partitions 1 and 2 keep their numbers and starts and
// the data partition (or the only partition of a small disk) ends before it.
// It starts on a MiB boundary and needs room for partition 1 in front of it
// at its large-disk size.
constexpr uint32_t efiAlignmentSectors = 2048;
constexpr uint32_t smallestBootSectorsBeforeEfi = bootPartitionSectors;

// The cylinder-head-sector fields are constants, not derived from a geometry:
// head 0, sector 2, cylinder 0 is the sector behind the boot record, and
// head 241, sector 62, cylinder 1022 stands for "beyond what CHS can say".
constexpr uint8_t firstSectorAddress[3] = {0x00, 0x02, 0x00};
constexpr uint8_t farAddress[3] = {0xF1, 0xFE, 0xFE};

using Sector = uint8_t[sectorSize];

bool hasSignature(const Sector sector)
{
    return sector[signatureOffset] == 0x55 && sector[signatureOffset + 1] == 0xAA;
}

void putBootCode(Sector sector)
{
    memset(sector, 0, entriesOffset);
    memcpy(sector, bootCode, bootCodeSize);
}

void storeEntry(uint8_t* entry, uint8_t status, const uint8_t (&first)[3], uint32_t firstSector, uint32_t sectorCount,
                uint8_t type = linuxType)
{
    entry[0] = status;
    memcpy(entry + 1, first, 3);
    entry[4] = type;
    memcpy(entry + 5, farAddress, 3);
    storeLe32(entry + 8, firstSector);
    storeLe32(entry + 12, sectorCount);
}

uint32_t cappedSectors(uint64_t diskBytes)
{
    return uint32_t(std::min(diskBytes, largestDiskBytes) / sectorSize);
}

// Where the EFI system partition of a disk of that many sectors starts.
uint32_t efiPartitionStart(uint32_t sectors)
{
    return (sectors - efiPartitionSectors) / efiAlignmentSectors * efiAlignmentSectors;
}

bool roomForEfiPartition(uint64_t diskBytes)
{
    uint32_t sectors = cappedSectors(diskBytes);
    return sectors >= efiPartitionSectors && efiPartitionStart(sectors) >= 1 + smallestBootSectorsBeforeEfi;
}

// With UEFI the partition in front of the EFI system partition ends where
// it starts; everything else is the BIOS layout.
void storeLayout(Sector sector, uint64_t diskBytes, BootFirmware firmware)
{
    uint32_t sectors = cappedSectors(diskBytes);
    uint32_t end = sectors;
    uint8_t* entries = sector + entriesOffset;
    memset(entries, 0, 4 * entrySize);
    if (firmware == BootFirmware::uefi) {
        end = efiPartitionStart(sectors);
        storeEntry(entries + (efiPartitionNumber - 1) * entrySize, 0x00, farAddress, end, efiPartitionSectors,
                   efiSystemType);
    }
    if (std::min(diskBytes, largestDiskBytes) >= largeDiskBytes) {
        storeEntry(entries, active, firstSectorAddress, 1, bootPartitionSectors);
        storeEntry(entries + entrySize, 0x00, farAddress, 1 + bootPartitionSectors, end - 1 - bootPartitionSectors);
    } else {
        storeEntry(entries, active, firstSectorAddress, 1, end - 1);
    }
}

// A read that ends early has no error number of its own: the report says
// what happened instead of whatever errno held.
bool readFirstSector(int disk, const char* diskPath, Sector sector)
{
    ssize_t got = sys::readFull(disk, sector, sectorSize);
    if (got == ssize_t(sectorSize))
        return true;
    if (got < 0)
        perror("could not read MBR");
    else
        fprintf(stderr, "could not read MBR: %s holds only %zd bytes, less than one sector\n", diskPath, got);
    return false;
}

// Past 2 TiB the 32-bit sector fields cannot reach the end of the disk: the
// user learns how much of it the partitions use.
void reportCappedDisk(uint64_t diskBytes)
{
    if (diskBytes <= largestDiskBytes)
        return;
    printf("WARNING: the partition table covers only the first %llu bytes (2 TiB) of this disk's %llu; the rest stays "
           "unused\n",
           static_cast<unsigned long long>(largestDiskBytes), static_cast<unsigned long long>(diskBytes));
    fflush(stdout);
}

// The kernel learns the new partitions only when asked; an image file has
// nothing to re-read.
void rereadPartitions(int disk)
{
    struct stat st {};
    if (fstat(disk, &st) == 0 && S_ISREG(st.st_mode))
        return;
    if (ioctl(disk, BLKRRPART) < 0)
        perror("BLKRRPART");
}

// Until the sector reaches the device it sits in the kernel's cache, where
// detaching a loop device or pulling a stick drops it: the flush, and the
// close that may report what the flush did not, decide whether it was
// written.
bool flushSector(int disk)
{
    if (fsync(disk) == 0)
        return true;
    perror("could not write MBR");
    return false;
}

bool closeWritten(FileDescriptor& disk)
{
    if (disk.close())
        return true;
    perror("could not write MBR");
    return false;
}

bool writeTable(const char* diskPath, BootFirmware firmware, uint64_t& diskBytes)
{
    FileDescriptor disk(sys::openFile(diskPath, O_RDWR));
    if (!disk) {
        perror("could not open MBR");
        return false;
    }
    // Without its size no layout fits the disk, and a table for a disk of
    // size 0 would claim 2^32 - 1 sectors.
    int64_t size = sys::deviceSize(disk.get());
    if (size < 0) {
        perror("BLKGETSIZE64");
        return false;
    }
    diskBytes = uint64_t(size);
    if (firmware == BootFirmware::uefi && !roomForEfiPartition(diskBytes)) {
        fprintf(stderr, "could not create partitions: %s holds %llu bytes, too few for a boot partition of %u MiB and "
                        "an EFI system partition of %u MiB\n",
                diskPath, static_cast<unsigned long long>(diskBytes), smallestBootSectorsBeforeEfi / 2048,
                efiPartitionSectors / 2048);
        return false;
    }
    Sector sector {};
    if (!readFirstSector(disk.get(), diskPath, sector))
        return false;
    if (!hasSignature(sector))
        buildEmptyBootRecord(sector);
    storeLayout(sector, diskBytes, firmware);
    if (!sys::writeAllAt(disk.get(), sector, sectorSize, 0)) {
        perror("could not write MBR");
        return false;
    }
    if (!flushSector(disk.get()))
        return false;
    rereadPartitions(disk.get());
    return closeWritten(disk);
}

} // namespace

void buildEmptyBootRecord(uint8_t (&sector)[bootRecordSize])
{
    memset(sector, 0, sectorSize);
    putBootCode(sector);
    sector[signatureOffset] = 0x55;
    sector[signatureOffset + 1] = 0xAA;
}

bool writePartitionTable(const char* diskPath, BootFirmware firmware)
{
    startDots("Creating partition...");
    uint64_t diskBytes = 0;
    bool written = writeTable(diskPath, firmware, diskBytes);
    stopDots();
    if (written)
        reportCappedDisk(diskBytes);
    return written;
}

bool refreshBootProgram(const char* diskPath)
{
    Sector sector {};
    {
        FileDescriptor disk(sys::openFile(diskPath, O_RDONLY));
        if (!disk) {
            perror("could not open MBR");
            return false;
        }
        if (!readFirstSector(disk.get(), diskPath, sector))
            return false;
    }
    putBootCode(sector);
    // Opened without truncation, so that an image file keeps everything
    // behind its first sector.
    FileDescriptor disk(sys::openFile(diskPath, O_WRONLY));
    if (!disk) {
        perror("could not open MBR");
        return false;
    }
    if (!sys::writeAll(disk.get(), sector, sectorSize)) {
        perror("could not write MBR");
        return false;
    }
    return flushSector(disk.get()) && closeWritten(disk);
}
