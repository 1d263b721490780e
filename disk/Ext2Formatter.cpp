#include "disk/Ext2Formatter.h"

#include "base/System.h"
#include "disk/RandomUuid.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

bool isPowerOf(uint32_t value, uint32_t base)
{
    while (value > 1 && value % base == 0)
        value /= base;
    return value == 1;
}

uint32_t roundedUpDivision(uint32_t value, uint32_t divisor)
{
    return (value + divisor - 1) / divisor;
}

// One inode per 16 KiB.
constexpr uint32_t blocksPerInode = 16384 / Ext2Formatter::blockSize;
// Blocks of the root directory (1) and of "lost+found" (4) in group 0.
constexpr uint32_t directoryBlocks = 5;
// Block and inode bitmap of every group.
constexpr uint32_t bitmapBlocks = 2;
// The written data is pushed to the disk after every this many blocks, so
// that the progress shown follows the disk rather than the page cache.
constexpr uint32_t blocksPerSync = 16;

uint32_t journalBlocksFor(uint32_t blockCount, bool allowed)
{
    if (!allowed || blockCount <= 16382)
        return 0;
    if (blockCount <= 32766)
        return 1024;
    if (blockCount <= 262142)
        return 4096;
    return 16384;
}

} // namespace

bool isSparseGroup(uint32_t group)
{
    return group <= 1 || isPowerOf(group, 3) || isPowerOf(group, 5) || isPowerOf(group, 7);
}

Ext2Formatter::Ext2Formatter(int device, uint64_t deviceBytes, const char* volumeName, uint32_t baseOffset, bool journalAllowed)
    : device_(device)
    , baseOffset_(baseOffset)
    , journalAllowed_(journalAllowed)
{
    computeLayout(uint32_t(deviceBytes / blockSize));
    // A last group too small for its own bitmaps, inode table and superblock
    // copy cannot exist: the file system ends at the group boundary before it.
    if (!lastGroupHoldsItsMetadata())
        computeLayout((groupCount_ - 1) * blocksPerGroup);
    creationTime_ = uint32_t(time(nullptr));
    makeRandomUuid(uuid_);
    makeRandomUuid(hashSeed_);
    memcpy(volumeName_, volumeName, strnlen(volumeName, volumeNameSize));
}

void Ext2Formatter::computeLayout(uint32_t blockCount)
{
    blockCount_ = blockCount;
    groupCount_ = uint32_t((uint64_t(blockCount) + blocksPerGroup - 1) / blocksPerGroup);
    uint32_t wantedInodes = blockCount / blocksPerInode;
    uint32_t perGroup = groupCount_ == 0 ? 0 : roundedUpDivision(wantedInodes, groupCount_);
    inodeTableBlocks_ = roundedUpDivision(perGroup, inodesPerBlock);
    inodesPerGroup_ = inodeTableBlocks_ * inodesPerBlock;
    inodeCount_ = inodesPerGroup_ * groupCount_;
    superAndDescriptorBlocks_ = 1 + roundedUpDivision(groupCount_, descriptorsPerBlock);
    journalBlocks_ = journalBlocksFor(blockCount, journalAllowed_);
    // The journal's blocks past the direct pointers hang off indirect blocks;
    // the first of those off the inode's single-indirect pointer, the others
    // off one double-indirect block.
    journalIndirectBlocks_ = journalBlocks_ > directPointers ? roundedUpDivision(journalBlocks_ - directPointers, pointersPerBlock) : 0;
    journalDoubleIndirectBlocks_ = journalIndirectBlocks_ > 1 ? roundedUpDivision(journalIndirectBlocks_ - 1, pointersPerBlock) : 0;
    journalTotalBlocks_ = journalBlocks_ + journalIndirectBlocks_ + journalDoubleIndirectBlocks_;
    uint32_t sparseGroups = 0;
    for (uint32_t group = 0; group < groupCount_; ++group)
        sparseGroups += isSparseGroup(group) ? 1 : 0;
    totalBlocksToWrite_ = (inodeTableBlocks_ + bitmapBlocks) * groupCount_ + journalTotalBlocks_
        + sparseGroups * superAndDescriptorBlocks_ + directoryBlocks;
}

bool Ext2Formatter::lastGroupHoldsItsMetadata() const
{
    if (groupCount_ <= 1)
        return true;
    uint32_t last = groupCount_ - 1;
    return blocksInGroup(last) >= usedBlocks(last);
}

uint32_t Ext2Formatter::metaBlocks(uint32_t group) const
{
    return isSparseGroup(group) ? superAndDescriptorBlocks_ : 0;
}

uint32_t Ext2Formatter::usedBlocks(uint32_t group) const
{
    uint32_t used = metaBlocks(group) + inodeTableBlocks_ + bitmapBlocks;
    if (group == 0)
        used += journalTotalBlocks_ + directoryBlocks;
    return used;
}

uint32_t Ext2Formatter::blocksInGroup(uint32_t group) const
{
    if (group + 1 < groupCount_)
        return blocksPerGroup;
    return blockCount_ - blocksPerGroup * (groupCount_ - 1);
}

uint32_t Ext2Formatter::journalStart() const
{
    return superAndDescriptorBlocks_ + inodeTableBlocks_ + bitmapBlocks + directoryBlocks;
}

uint32_t Ext2Formatter::journalDataStart() const
{
    return journalStart() + journalDoubleIndirectBlocks_ + journalIndirectBlocks_;
}

void Ext2Formatter::fail(Failure failure, int error)
{
    if (failure_ == Failure::none) {
        failure_ = failure;
        failureError_ = error;
    }
}

// A block the device did not take is as lost as one it refused, so a
// failed flush fails the run as a failed write does.
bool Ext2Formatter::flush()
{
    if (fdatasync(device_) == 0)
        return true;
    fail(Failure::flush, errno);
    return false;
}

bool Ext2Formatter::writeBlock(const Block block)
{
    if (failure_ != Failure::none)
        return false;
    if (!sys::writeAll(device_, block, blockSize)) {
        fail(Failure::write, errno);
        return false;
    }
    if (++blocksWritten_ % blocksPerSync == 0)
        return flush();
    return true;
}

// One block (or none) of the current phase; true when the last group is done.
bool Ext2Formatter::runPhase()
{
    Block block {};
    uint32_t group = currentGroup_;
    bool sparse = isSparseGroup(group);
    uint32_t index = phaseIndex_++;
    switch (phase_) {
    case Phase::superblock:
        if (!sys::seekTo(device_, off_t(baseOffset_) + off_t(group) * blocksPerGroup * blockSize))
            fail(Failure::seek, errno);
        if (sparse) {
            fillSuperblock(block, group);
            writeBlock(block);
        }
        phase_ = Phase::descriptors;
        phaseIndex_ = 0;
        return false;
    case Phase::descriptors:
        if (sparse) {
            fillDescriptors(block, index);
            writeBlock(block);
        }
        if (!sparse || index + 1 == superAndDescriptorBlocks_ - 1)
            phase_ = Phase::blockBitmap;
        return false;
    case Phase::blockBitmap:
        fillBlockBitmap(block, group);
        writeBlock(block);
        phase_ = Phase::inodeBitmap;
        return false;
    case Phase::inodeBitmap:
        fillInodeBitmap(block, group);
        writeBlock(block);
        phase_ = Phase::inodeTable;
        phaseIndex_ = 0;
        return false;
    case Phase::inodeTable:
        if (group == 0 && index == 0)
            fillInodeTable(block);
        writeBlock(block);
        if (index + 1 == inodeTableBlocks_) {
            phase_ = Phase::directories;
            phaseIndex_ = 0;
        }
        return false;
    case Phase::directories:
        if (group == 0) {
            fillDirectory(block, index);
            writeBlock(block);
        }
        if (group != 0 || index + 1 == directoryBlocks) {
            phase_ = Phase::journal;
            phaseIndex_ = 0;
        }
        return false;
    case Phase::journal:
        break;
    }
    if (group == 0 && journalBlocks_ > 0) {
        fillJournal(block, index);
        writeBlock(block);
        if (index + 1 < journalTotalBlocks_)
            return false;
    }
    phase_ = Phase::superblock;
    phaseIndex_ = 0;
    return ++currentGroup_ == groupCount_;
}

int Ext2Formatter::step()
{
    if (blockCount_ < smallestBlockCount)
        fail(Failure::tooSmall, 0);
    if (failure_ != Failure::none)
        return failed;
    bool over = runPhase();
    if (over)
        flush();
    if (failure_ != Failure::none)
        return failed;
    if (over)
        return finished;
    return int(uint64_t(blocksWritten_) * 100 / totalBlocksToWrite_);
}
