#pragma once

#include "disk/ProgressTask.h"

#include <cstddef>
#include <cstdint>

// Groups that carry a copy of the superblock and the descriptor table: 0, 1
// and the powers of 3, 5 and 7.
bool isSparseGroup(uint32_t group);

// Writes a fresh, empty ext2 file system (revision 1, 4096-byte blocks,
// 128-byte inodes, one inode per 16 KiB, no reserved blocks, sparse
// superblocks, directory index) with the root directory, "lost+found" and,
// from 64 MiB on, an internal ext3 journal. Only metadata is written, in one
// forward pass, one block per step; the free blocks are never touched.
class Ext2Formatter final : public ProgressTask {
public:
    static constexpr uint32_t blockSize = 4096;
    static constexpr uint32_t blocksPerGroup = 32768;
    static constexpr size_t volumeNameSize = 16;
    // A device below this many blocks is refused.
    static constexpr uint32_t smallestBlockCount = 16;

    // Takes the device descriptor without owning it. Nothing is written yet;
    // a device too small to format fails at the first step. The step that
    // finishes has pushed every written block to the device.
    Ext2Formatter(int device, uint64_t deviceBytes, const char* volumeName, uint32_t baseOffset, bool journalAllowed);
    ~Ext2Formatter() override = default;

    int step() override;

    uint32_t blockCount() const { return blockCount_; }
    uint32_t totalBlocksToWrite() const { return totalBlocksToWrite_; }
    uint32_t blocksWritten() const { return blocksWritten_; }

    // Why the run failed, for the caller's one report: nothing is printed
    // here. tooSmall carries no error number; the others carry errno as the
    // failing call left it.
    enum class Failure { none, tooSmall, seek, write, flush };
    Failure failure() const { return failure_; }
    int failureError() const { return failureError_; }

    static constexpr uint32_t inodeSize = 128;
    static constexpr uint32_t descriptorSize = 32;
    static constexpr uint32_t inodesPerBlock = blockSize / inodeSize;
    static constexpr uint32_t descriptorsPerBlock = blockSize / descriptorSize;
    static constexpr uint32_t pointersPerBlock = blockSize / 4;
    // An inode's block pointers before its single-indirect one.
    static constexpr uint32_t directPointers = 12;

private:
    using Block = uint8_t[blockSize];

    // The blocks of one group in the order they are written.
    enum class Phase { superblock, descriptors, blockBitmap, inodeBitmap, inodeTable, directories, journal };

    void computeLayout(uint32_t blockCount);
    bool lastGroupHoldsItsMetadata() const;

    uint32_t metaBlocks(uint32_t group) const;
    uint32_t usedBlocks(uint32_t group) const;
    uint32_t blocksInGroup(uint32_t group) const;
    uint32_t journalStart() const;
    uint32_t journalDataStart() const;

    bool writeBlock(const Block block);
    bool flush();
    void fail(Failure failure, int error);
    bool runPhase();

    void fillSuperblock(Block block, uint32_t group) const;
    void fillDescriptors(Block block, uint32_t descriptorBlock) const;
    void fillBlockBitmap(Block block, uint32_t group) const;
    void fillInodeBitmap(Block block, uint32_t group) const;
    void fillInodeTable(Block block) const;
    void fillDirectory(Block block, uint32_t index) const;
    void fillJournal(Block block, uint32_t index) const;

    int device_;
    uint32_t baseOffset_;
    bool journalAllowed_;
    uint32_t blockCount_ = 0;
    uint32_t inodeCount_ = 0;
    uint32_t groupCount_ = 0;
    uint32_t inodesPerGroup_ = 0;
    uint32_t inodeTableBlocks_ = 0;
    uint32_t superAndDescriptorBlocks_ = 0;
    uint32_t journalBlocks_ = 0;
    uint32_t journalIndirectBlocks_ = 0;
    uint32_t journalDoubleIndirectBlocks_ = 0;
    uint32_t journalTotalBlocks_ = 0;
    uint8_t uuid_[16] {};
    uint8_t hashSeed_[16] {};
    uint32_t creationTime_ = 0;
    uint32_t totalBlocksToWrite_ = 0;
    uint32_t currentGroup_ = 0;
    uint32_t blocksWritten_ = 0;
    Phase phase_ = Phase::superblock;
    uint32_t phaseIndex_ = 0;
    Failure failure_ = Failure::none;
    int failureError_ = 0;
    char volumeName_[volumeNameSize] {};
};
