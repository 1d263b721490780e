#include "disk/FatFormatter.h"

#include "base/Endian.h"
#include "base/System.h"
#include "disk/RandomUuid.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// The boot sector and its BIOS parameter block, as FAT16 lays them out.
namespace boot {
constexpr size_t jump = 0;             // 3: a short jump over the parameter block
constexpr size_t oemName = 3;          // 8
constexpr size_t bytesPerSector = 11;  // 2
constexpr size_t sectorsPerCluster = 13;
constexpr size_t reservedSectors = 14; // 2
constexpr size_t fatCount = 16;
constexpr size_t rootEntries = 17;     // 2
constexpr size_t totalSectors16 = 19;  // 2, zero when the count needs 32 bits
constexpr size_t media = 21;
constexpr size_t sectorsPerFat = 22;   // 2
constexpr size_t sectorsPerTrack = 24; // 2
constexpr size_t heads = 26;           // 2
constexpr size_t hiddenSectors = 28;   // 4
constexpr size_t totalSectors32 = 32;  // 4
constexpr size_t driveNumber = 36;
constexpr size_t extendedSignature = 38;
constexpr size_t volumeId = 39;        // 4
constexpr size_t volumeLabel = 43;     // 11
constexpr size_t fileSystemType = 54;  // 8
constexpr size_t code = 62;
constexpr size_t signature = 510;      // 2
} // namespace boot

// One root directory entry: name and extension in 11 bytes, then attributes.
constexpr size_t entryAttributes = 11;
constexpr uint8_t volumeLabelAttribute = 0x08;

constexpr uint8_t fixedDiskMedia = 0xF8;
// A geometry whose cylinder (32 x 64 sectors, 1 MiB) divides the partition
// sizes the installer makes, so that tools checking the geometry accept it.
constexpr uint16_t geometrySectorsPerTrack = 32;
constexpr uint16_t geometryHeads = 64;

// A reader takes a volume of 4085 to 65524 clusters for FAT16.
constexpr uint32_t fewestClusters = 4085;
constexpr uint32_t mostClusters = 65524;

// Cluster sizes for FAT16 by partition size in sectors: the first row whose
// bound the partition does not exceed.
struct ClusterRow {
    uint32_t upToSectors;
    uint32_t sectorsPerCluster;
};
constexpr ClusterRow clusterTable[] = {
    {32680, 2}, {262144, 4}, {524288, 8}, {1048576, 16}, {2097152, 32}, {FatFormatter::largestSectors, 64},
};

// Never run: the boot program of a disk starts only its active partition,
// and this one is not. Should a BIOS start it anyway, it gives up at once.
constexpr uint8_t notBootable[] = {0xCD, 0x18, 0xEB, 0xFE}; // int 0x18; jmp $

} // namespace

FatFormatter::FatFormatter(int device, uint32_t sectors, uint32_t hiddenSectors, const char* label)
    : device_(device)
    , sectors_(sectors)
    , hiddenSectors_(hiddenSectors)
{
    memset(label_, ' ', labelSize);
    memcpy(label_, label, std::min(strlen(label), labelSize));
    uint8_t random[16] {};
    makeRandomUuid(random);
    memcpy(volumeId_, random, sizeof volumeId_);
}

bool FatFormatter::computeLayout()
{
    if (sectors_ < smallestSectors || sectors_ > largestSectors)
        return false;
    for (const ClusterRow& row : clusterTable) {
        if (sectors_ <= row.upToSectors) {
            sectorsPerCluster_ = row.sectorsPerCluster;
            break;
        }
    }
    // Each FAT sector maps 256 clusters; solving for the table size this
    // way can only overestimate it, never leave clusters unmapped.
    uint32_t perFatSector = 256 * sectorsPerCluster_ + fatCount;
    fatSectors_ = (sectors_ - reservedSectors_ - rootSectors_ + perFatSector - 1) / perFatSector;
    uint32_t front = reservedSectors_ + fatCount * fatSectors_ + rootSectors_;
    reservedSectors_ += (sectorsPerCluster_ - front % sectorsPerCluster_) % sectorsPerCluster_;
    front = reservedSectors_ + fatCount * fatSectors_ + rootSectors_;
    clusterCount_ = (sectors_ - front) / sectorsPerCluster_;
    return clusterCount_ >= fewestClusters && clusterCount_ <= mostClusters;
}

void FatFormatter::fillBootSector(Sector sector) const
{
    sector[boot::jump] = 0xEB;
    sector[boot::jump + 1] = uint8_t(boot::code - 2);
    sector[boot::jump + 2] = 0x90;
    memcpy(sector + boot::oemName, "ROUTERFS", 8);
    storeLe16(sector + boot::bytesPerSector, sectorSize);
    sector[boot::sectorsPerCluster] = uint8_t(sectorsPerCluster_);
    storeLe16(sector + boot::reservedSectors, uint16_t(reservedSectors_));
    sector[boot::fatCount] = fatCount;
    storeLe16(sector + boot::rootEntries, rootEntries);
    if (sectors_ <= 0xFFFF)
        storeLe16(sector + boot::totalSectors16, uint16_t(sectors_));
    else
        storeLe32(sector + boot::totalSectors32, sectors_);
    sector[boot::media] = fixedDiskMedia;
    storeLe16(sector + boot::sectorsPerFat, uint16_t(fatSectors_));
    storeLe16(sector + boot::sectorsPerTrack, geometrySectorsPerTrack);
    storeLe16(sector + boot::heads, geometryHeads);
    storeLe32(sector + boot::hiddenSectors, hiddenSectors_);
    sector[boot::driveNumber] = 0x80;
    sector[boot::extendedSignature] = 0x29;
    memcpy(sector + boot::volumeId, volumeId_, sizeof volumeId_);
    memcpy(sector + boot::volumeLabel, label_, labelSize);
    memcpy(sector + boot::fileSystemType, "FAT16   ", 8);
    memcpy(sector + boot::code, notBootable, sizeof notBootable);
    sector[boot::signature] = 0x55;
    sector[boot::signature + 1] = 0xAA;
}

// Entry 0 repeats the media byte; entry 1 is the end-of-chain mark with
// the "cleanly unmounted" and "no I/O errors" bits set.
void FatFormatter::fillFirstFatSector(Sector sector) const
{
    storeLe16(sector, 0xFF00 | fixedDiskMedia);
    storeLe16(sector + 2, 0xFFFF);
}

void FatFormatter::fillFirstRootSector(Sector sector) const
{
    memcpy(sector, label_, labelSize);
    sector[entryAttributes] = volumeLabelAttribute;
}

bool FatFormatter::writeSector(const Sector sector, uint32_t index)
{
    if (sys::writeAllAt(device_, sector, sectorSize, off_t(index) * sectorSize))
        return true;
    fail(Failure::write, errno);
    return false;
}

void FatFormatter::fail(Failure failure, int error)
{
    failure_ = failure;
    failureError_ = error;
}

// Writes count sectors from index on: the first as fillFirst fills it
// (zeros when null), the others zero.
bool FatFormatter::writeRegion(uint32_t& index, uint32_t count, void (FatFormatter::*fillFirst)(Sector) const)
{
    Sector sector;
    for (uint32_t i = 0; i < count; ++i, ++index) {
        memset(sector, 0, sectorSize);
        if (i == 0 && fillFirst)
            (this->*fillFirst)(sector);
        if (!writeSector(sector, index))
            return false;
    }
    return true;
}

bool FatFormatter::format()
{
    if (!computeLayout()) {
        fail(Failure::size, 0);
        return false;
    }
    uint32_t index = 0;
    if (!writeRegion(index, 1, &FatFormatter::fillBootSector) || !writeRegion(index, reservedSectors_ - 1, nullptr))
        return false;
    for (uint32_t table = 0; table < fatCount; ++table) {
        if (!writeRegion(index, fatSectors_, &FatFormatter::fillFirstFatSector))
            return false;
    }
    if (!writeRegion(index, rootSectors_, &FatFormatter::fillFirstRootSector))
        return false;
    if (fdatasync(device_) != 0) {
        fail(Failure::flush, errno);
        return false;
    }
    return true;
}
