// The contents of the metadata blocks the formatter writes, in the ext2 and
// journal on-disk formats: little-endian ext2 fields, big-endian journal fields.
#include "disk/Ext2Formatter.h"

#include "base/Endian.h"

#include <cstring>

namespace {

constexpr uint32_t inodeSize = 128;
constexpr uint32_t descriptorSize = 32;
constexpr uint32_t firstOrdinaryInode = 11;
constexpr uint32_t reservedInodes = 11;
constexpr uint32_t rootInode = 2;
constexpr uint32_t journalInode = 8;
constexpr uint32_t lostAndFoundInode = 11;
constexpr uint32_t pointersPerBlock = Ext2Formatter::blockSize / 4;
constexpr uint32_t directPointers = 12;

constexpr uint32_t compatDirectoryIndex = 0x20;
constexpr uint32_t compatHasJournal = 0x04;
constexpr uint32_t incompatFileType = 0x02;
constexpr uint32_t roCompatSparseSuper = 0x01;
constexpr uint32_t roCompatLargeFile = 0x02;

constexpr uint16_t modeDirectory = 0x4000;
constexpr uint16_t modeRegular = 0x8000;
constexpr uint8_t typeDirectory = 2;

void setBits(uint8_t* bitmap, uint32_t from, uint32_t to)
{
    for (uint32_t bit = from; bit < to; ++bit)
        bitmap[bit / 8] |= uint8_t(1u << (bit % 8));
}

struct InodeFields {
    uint16_t mode;
    uint32_t size;
    uint16_t links;
    uint32_t sectors;
};

void storeInode(uint8_t* table, uint32_t number, const InodeFields& fields, uint32_t time)
{
    uint8_t* inode = table + (number - 1) * inodeSize;
    storeLe16(inode + 0, fields.mode);
    storeLe32(inode + 4, fields.size);
    storeLe32(inode + 8, time);   // i_atime
    storeLe32(inode + 12, time);  // i_ctime
    storeLe32(inode + 16, time);  // i_mtime
    storeLe16(inode + 26, fields.links);
    storeLe32(inode + 28, fields.sectors);
}

void storeBlockPointer(uint8_t* table, uint32_t number, uint32_t slot, uint32_t block)
{
    storeLe32(table + (number - 1) * inodeSize + 40 + 4 * slot, block);
}

// One directory entry; returns where the next one starts.
uint8_t* storeEntry(uint8_t* entry, uint32_t inode, uint16_t recordLength, const char* name, uint8_t type)
{
    size_t length = strlen(name);
    storeLe32(entry + 0, inode);
    storeLe16(entry + 4, recordLength);
    entry[6] = uint8_t(length);
    entry[7] = type;
    memcpy(entry + 8, name, length);
    return entry + recordLength;
}

} // namespace

void Ext2Formatter::fillSuperblock(Block block, uint32_t group) const
{
    uint8_t* s = block + (group == 0 ? 1024 : 0);
    storeLe32(s + 0, inodeCount_);
    storeLe32(s + 4, blockCount_);
    storeLe32(s + 12, blockCount_ - totalBlocksToWrite_);
    storeLe32(s + 16, inodeCount_ - reservedInodes);
    storeLe32(s + 24, 2); // 1024 << 2 bytes per block
    storeLe32(s + 28, 2);
    storeLe32(s + 32, blocksPerGroup);
    storeLe32(s + 36, blocksPerGroup);
    storeLe32(s + 40, inodesPerGroup_);
    storeLe32(s + 48, creationTime_);
    storeLe16(s + 54, 0xFFFF); // no check forced by the mount count
    storeLe16(s + 56, 0xEF53);
    storeLe16(s + 58, 1);      // cleanly unmounted
    storeLe16(s + 60, 1);      // continue on errors
    storeLe32(s + 64, creationTime_);
    storeLe32(s + 76, 1);      // dynamic inode sizes
    storeLe32(s + 84, firstOrdinaryInode);
    storeLe16(s + 88, inodeSize);
    storeLe16(s + 90, uint16_t(group));
    // No resize inode: inode 7 stays an empty file and no descriptor blocks
    // are reserved for growth, which e2fsck accepts only without that feature.
    storeLe32(s + 92, compatDirectoryIndex | (journalBlocks_ > 0 ? compatHasJournal : 0));
    storeLe32(s + 96, incompatFileType);
    storeLe32(s + 100, roCompatSparseSuper | roCompatLargeFile);
    memcpy(s + 104, uuid_, sizeof uuid_);
    memcpy(s + 120, volumeName_, volumeNameSize);
    if (journalBlocks_ > 0)
        storeLe32(s + 224, journalInode);
    memcpy(s + 236, hashSeed_, sizeof hashSeed_);
    s[252] = 2; // the TEA hash
}

void Ext2Formatter::fillDescriptors(Block block, uint32_t descriptorBlock) const
{
    uint32_t perBlock = blockSize / descriptorSize;
    for (uint32_t group = descriptorBlock * perBlock; group < groupCount_ && group < (descriptorBlock + 1) * perBlock; ++group) {
        uint8_t* d = block + (group % perBlock) * descriptorSize;
        uint32_t bitmap = group * blocksPerGroup + metaBlocks(group);
        storeLe32(d + 0, bitmap);
        storeLe32(d + 4, bitmap + 1);
        storeLe32(d + 8, bitmap + 2);
        storeLe16(d + 12, uint16_t(blocksInGroup(group) - usedBlocks(group)));
        storeLe16(d + 14, uint16_t(inodesPerGroup_ - (group == 0 ? reservedInodes : 0)));
        storeLe16(d + 16, group == 0 ? 2 : 0);
    }
}

void Ext2Formatter::fillBlockBitmap(Block block, uint32_t group) const
{
    setBits(block, 0, usedBlocks(group));
    // Bits past the end of the file system stand for blocks that do not exist.
    setBits(block, blocksInGroup(group), blocksPerGroup);
}

void Ext2Formatter::fillInodeBitmap(Block block, uint32_t group) const
{
    if (group == 0)
        setBits(block, 0, reservedInodes);
    memset(block + inodesPerGroup_ / 8, 0xFF, blockSize - inodesPerGroup_ / 8);
}

// Inodes 1 to 32 in the first block of group 0's inode table.
void Ext2Formatter::fillInodeTable(Block block) const
{
    uint32_t b = superAndDescriptorBlocks_ + inodeTableBlocks_;
    storeInode(block, 1, {0, 0, 0, 0}, creationTime_);
    storeInode(block, rootInode, {modeDirectory | 0755, blockSize, 3, 8}, creationTime_);
    storeBlockPointer(block, rootInode, 0, b + 2);
    storeInode(block, 7, {modeRegular | 0600, 0, 1, 0}, creationTime_);
    if (journalBlocks_ > 0) {
        storeInode(block, journalInode, {modeRegular | 0600, journalBlocks_ * blockSize, 1, journalTotalBlocks_ * 8}, creationTime_);
        uint32_t data = journalDataStart();
        for (uint32_t slot = 0; slot < directPointers; ++slot)
            storeBlockPointer(block, journalInode, slot, data + slot);
        storeBlockPointer(block, journalInode, 12, journalStart() + journalDoubleIndirectBlocks_);
        if (journalDoubleIndirectBlocks_ == 1)
            storeBlockPointer(block, journalInode, 13, journalStart());
    }
    storeInode(block, lostAndFoundInode, {modeDirectory | 0700, 4 * blockSize, 2, 32}, creationTime_);
    for (uint32_t slot = 0; slot < 4; ++slot)
        storeBlockPointer(block, lostAndFoundInode, slot, b + 3 + slot);
}

void Ext2Formatter::fillDirectory(Block block, uint32_t index) const
{
    uint8_t* entry = block;
    if (index == 0) {
        entry = storeEntry(entry, rootInode, 12, ".", typeDirectory);
        entry = storeEntry(entry, rootInode, 12, "..", typeDirectory);
        storeEntry(entry, lostAndFoundInode, blockSize - 24, "lost+found", typeDirectory);
    } else if (index == 1) {
        entry = storeEntry(entry, lostAndFoundInode, 12, ".", typeDirectory);
        storeEntry(entry, rootInode, blockSize - 12, "..", typeDirectory);
    } else {
        storeEntry(entry, 0, blockSize, "", 0);
    }
}

// Journal area block index: the double-indirect block (when there is one),
// the single-indirect blocks, the journal superblock, then empty log blocks.
void Ext2Formatter::fillJournal(Block block, uint32_t index) const
{
    uint32_t start = journalStart();
    uint32_t data = journalDataStart();
    uint32_t doubles = journalDoubleIndirectBlocks_;
    if (index < doubles) {
        for (uint32_t k = 1; k < journalIndirectBlocks_; ++k)
            storeLe32(block + 4 * (k - 1), start + 1 + k);
    } else if (index < doubles + journalIndirectBlocks_) {
        uint32_t first = directPointers + pointersPerBlock * (index - doubles);
        for (uint32_t k = 0; k < pointersPerBlock && first + k < journalBlocks_; ++k)
            storeLe32(block + 4 * k, data + first + k);
    } else if (index == doubles + journalIndirectBlocks_) {
        storeBe32(block + 0, 0xC03B3998);
        storeBe32(block + 4, 4); // superblock, version 2
        storeBe32(block + 12, blockSize);
        storeBe32(block + 16, journalBlocks_);
        storeBe32(block + 20, 1); // first log block
        storeBe32(block + 24, 1); // first expected transaction
        memcpy(block + 48, uuid_, sizeof uuid_);
        storeBe32(block + 64, 1); // file systems sharing the journal
    }
}
