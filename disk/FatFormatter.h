#pragma once

#include <cstddef>
#include <cstdint>

// Writes a fresh, empty FAT16 file system over a whole partition: the boot
// sector with its parameter block, two file allocation tables and an empty
// root directory holding only the volume label. This is the EFI system
// partition's file system; the installed system's post-install step puts
// its loader there. Only the metadata at the front is written, in one
// forward pass; the data area is never touched.
//
// The cluster size follows the usual table for FAT16 by partition size, so
// that the cluster count stays within the range that makes a FAT16 volume
// (a reader decides the FAT width from that count alone), and the reserved
// area is padded so that the data area starts on a cluster boundary.
class FatFormatter {
public:
    static constexpr uint32_t sectorSize = 512;
    static constexpr uint32_t rootEntries = 512;
    static constexpr uint32_t fatCount = 2;
    // The sizes FAT16 suits, in sectors: below 4.1 MiB too few clusters;
    // from just short of 2 GiB on too many even of the largest size, 32 KiB.
    static constexpr uint32_t smallestSectors = 8400;
    static constexpr uint32_t largestSectors = 4194048;
    static constexpr size_t labelSize = 11;

    // Takes the device descriptor without owning it. sectors is the
    // partition's length and hiddenSectors its first sector on the disk,
    // which the parameter block records.
    FatFormatter(int device, uint32_t sectors, uint32_t hiddenSectors, const char* label);

    // Writes everything and pushes it to the device; false with failure()
    // telling why. Prints nothing.
    bool format();

    enum class Failure { none, size, write, flush };
    Failure failure() const { return failure_; }
    int failureError() const { return failureError_; }

    uint32_t sectorsPerCluster() const { return sectorsPerCluster_; }
    uint32_t reservedSectors() const { return reservedSectors_; }
    uint32_t fatSectors() const { return fatSectors_; }
    uint32_t clusterCount() const { return clusterCount_; }

private:
    using Sector = uint8_t[sectorSize];

    bool computeLayout();
    // Each fills a zeroed sector.
    void fillBootSector(Sector sector) const;
    void fillFirstFatSector(Sector sector) const;
    void fillFirstRootSector(Sector sector) const;
    bool writeSector(const Sector sector, uint32_t index);
    bool writeRegion(uint32_t& index, uint32_t count, void (FatFormatter::*fillFirst)(Sector) const);
    void fail(Failure failure, int error);

    int device_;
    uint32_t sectors_;
    uint32_t hiddenSectors_;
    char label_[labelSize];
    uint8_t volumeId_[4] {};

    uint32_t sectorsPerCluster_ = 0;
    uint32_t reservedSectors_ = 1;
    uint32_t fatSectors_ = 0;
    uint32_t rootSectors_ = rootEntries * 32 / sectorSize;
    uint32_t clusterCount_ = 0;

    Failure failure_ = Failure::none;
    int failureError_ = 0;
};
