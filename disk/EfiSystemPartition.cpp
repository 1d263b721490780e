#include "disk/EfiSystemPartition.h"

#include "base/Endian.h"
#include "base/FileDescriptor.h"
#include "base/System.h"
#include "console/DotTicker.h"
#include "disk/DriveTable.h"
#include "disk/FatFormatter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr const char* efiFirmwareFolder = "/sys/firmware/efi";

// Entry n of the table sits at 446 + 16 (n - 1): type at +4, first sector
// at +8, sector count at +12.
constexpr size_t entryOffset = 446 + 16 * (efiPartitionNumber - 1);
constexpr uint8_t efiSystemType = 0xEF;

struct EfiEntry {
    uint32_t firstSector = 0;
    uint32_t sectors = 0;
};

bool readEfiEntry(const char* diskPath, EfiEntry& entry)
{
    FileDescriptor disk(sys::openFile(diskPath, O_RDONLY));
    uint8_t sector[bootRecordSize];
    if (!disk || sys::readFull(disk.get(), sector, sizeof sector) != ssize_t(sizeof sector)) {
        fprintf(stderr, "failed formatting the EFI system partition: cannot read the table of %s: %s\n", diskPath,
                strerror(errno));
        return false;
    }
    if (sector[entryOffset + 4] != efiSystemType) {
        fprintf(stderr, "failed formatting the EFI system partition: entry %d of %s is not one\n", efiPartitionNumber,
                diskPath);
        return false;
    }
    entry.firstSector = loadLe32(sector + entryOffset + 8);
    entry.sectors = loadLe32(sector + entryOffset + 12);
    return true;
}

bool formatEntry(const char* diskPath)
{
    EfiEntry entry;
    if (!readEfiEntry(diskPath, entry))
        return false;
    PartitionName name = partitionName(diskPath, efiPartitionNumber);
    FileDescriptor device(sys::openFile(name.text, O_RDWR));
    if (!device) {
        fprintf(stderr, "failed formatting %s: open: %s\n", name.text, strerror(errno));
        return false;
    }
    // The kernel's partition must be the one in the table, or the parameter
    // block would describe another.
    int64_t bytes = sys::deviceSize(device.get());
    if (bytes != int64_t(entry.sectors) * FatFormatter::sectorSize) {
        fprintf(stderr, "failed formatting %s: it holds %lld bytes where the table says %llu\n", name.text,
                static_cast<long long>(bytes), static_cast<unsigned long long>(entry.sectors) * FatFormatter::sectorSize);
        return false;
    }
    FatFormatter formatter(device.get(), entry.sectors, entry.firstSector, "EFI");
    bool formatted = formatter.format();
    if (!formatted) {
        switch (formatter.failure()) {
        case FatFormatter::Failure::size:
            fprintf(stderr, "failed formatting %s: %u sectors do not make a FAT16 file system\n", name.text,
                    entry.sectors);
            break;
        case FatFormatter::Failure::write:
            fprintf(stderr, "failed formatting %s: write: %s\n", name.text, strerror(formatter.failureError()));
            break;
        case FatFormatter::Failure::flush:
            fprintf(stderr, "failed formatting %s: flush to the device: %s\n", name.text,
                    strerror(formatter.failureError()));
            break;
        case FatFormatter::Failure::none:
            break;
        }
        return false;
    }
    if (!device.close()) {
        fprintf(stderr, "failed formatting %s: close: %s\n", name.text, strerror(errno));
        return false;
    }
    return true;
}

} // namespace

BootFirmware runningFirmware()
{
    struct stat st {};
    return stat(efiFirmwareFolder, &st) == 0 && S_ISDIR(st.st_mode) ? BootFirmware::uefi : BootFirmware::bios;
}

bool formatEfiSystemPartition(const char* diskPath)
{
    startDots("Formatting EFI system partition...");
    bool formatted = formatEntry(diskPath);
    stopDots();
    return formatted;
}
