// The contents of the metadata blocks the formatter writes, in the ext2 and
// journal on-disk formats: little-endian ext2 fields, big-endian journal fields.
#include "disk/Ext2Formatter.h"

#include "base/Endian.h"

#include <cstring>

namespace {

// Fields of the superblock, which sits 1024 bytes into the file system.
namespace superblock {
constexpr size_t offsetInFirstBlock = 1024;
constexpr size_t inodesCount = 0;
constexpr size_t blocksCount = 4;
constexpr size_t freeBlocksCount = 12;
constexpr size_t freeInodesCount = 16;
constexpr size_t logBlockSize = 24; // block size as 1024 << this
constexpr size_t logFragmentSize = 28;
constexpr size_t blocksPerGroup = 32;
constexpr size_t fragmentsPerGroup = 36;
constexpr size_t inodesPerGroup = 40;
constexpr size_t writeTime = 48;
constexpr size_t maxMountCount = 54;
constexpr size_t magic = 56;
constexpr size_t state = 58;
constexpr size_t errors = 60;
constexpr size_t lastCheck = 64;
constexpr size_t revisionLevel = 76;
constexpr size_t firstInode = 84;
constexpr size_t inodeSize = 88;
constexpr size_t blockGroupNumber = 90;
constexpr size_t featureCompat = 92;
constexpr size_t featureIncompat = 96;
constexpr size_t featureRoCompat = 100;
constexpr size_t uuid = 104;
constexpr size_t volumeName = 120;
constexpr size_t journalInode = 224;
constexpr size_t hashSeed = 236;
constexpr size_t defaultHashVersion = 252;
} // namespace superblock

// Fields of one group descriptor.
namespace descriptor {
constexpr size_t blockBitmap = 0;
constexpr size_t inodeBitmap = 4;
constexpr size_t inodeTable = 8;
constexpr size_t freeBlocksCount = 12;
constexpr size_t freeInodesCount = 14;
constexpr size_t usedDirectoriesCount = 16;
} // namespace descriptor

// Fields of one inode.
namespace inode {
constexpr size_t mode = 0;
constexpr size_t size = 4;
constexpr size_t accessTime = 8;
constexpr size_t changeTime = 12;
constexpr size_t modifyTime = 16;
constexpr size_t linksCount = 26;
constexpr size_t sectors = 28; // 512-byte sectors, whatever the block size
constexpr size_t blockPointers = 40;
} // namespace inode

// Fields of one directory entry.
namespace entry {
constexpr size_t inode = 0;
constexpr size_t recordLength = 4;
constexpr size_t nameLength = 6;
constexpr size_t fileType = 7;
constexpr size_t name = 8;
} // namespace entry

// Fields of the journal superblock (big-endian).
namespace journal {
constexpr size_t magic = 0;
constexpr size_t blockType = 4;
constexpr size_t blockSize = 12;
constexpr size_t maxLength = 16;
constexpr size_t firstLogBlock = 20;
constexpr size_t firstSequence = 24;
constexpr size_t uuid = 48;
constexpr size_t users = 64;
} // namespace journal

// The pointer slots of an inode after the direct ones.
constexpr uint32_t singleIndirectSlot = Ext2Formatter::directPointers;
// With 12 direct pointers in slots 0 to 11, slot 12 is the single-indirect one and slot 13 this
// one.
constexpr uint32_t doubleIndirectSlot = Ext2Formatter::directPointers + 1;

constexpr uint32_t sectorsPerBlock = Ext2Formatter::blockSize / 512;
constexpr uint32_t firstOrdinaryInode = 11;
// Counts "lost+found" (inode 11) along with inodes 1 to 10, so the bitmap and the free counts
// treat it as taken.
constexpr uint32_t reservedInodes = 11;
constexpr uint32_t rootInode = 2;
constexpr uint32_t journalInode = 8;
constexpr uint32_t lostAndFoundInode = 11;

constexpr uint32_t compatDirectoryIndex = 0x20;
constexpr uint32_t compatHasJournal = 0x04;
constexpr uint32_t incompatFileType = 0x02;
constexpr uint32_t roCompatSparseSuper = 0x01;
constexpr uint32_t roCompatLargeFile = 0x02;

constexpr uint16_t modeDirectory = 0x4000;
constexpr uint16_t modeRegular = 0x8000;
constexpr uint8_t typeDirectory = 2;

// Sets the bits from "from" up to but not including "to", lowest bit of each byte first: bit 11 is
// 0x08 in byte 1. An empty range changes nothing.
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

// Inode numbers start at 1, so inode 8 lies at 7 * 128 = 896. The table passed in is a single
// block, which limits number to 1 to 32.
void storeInode(uint8_t* table, uint32_t number, const InodeFields& fields, uint32_t time)
{
    uint8_t* at = table + (number - 1) * Ext2Formatter::inodeSize;
    storeLe16(at + inode::mode, fields.mode);
    storeLe32(at + inode::size, fields.size);
    storeLe32(at + inode::accessTime, time);
    storeLe32(at + inode::changeTime, time);
    storeLe32(at + inode::modifyTime, time);
    storeLe16(at + inode::linksCount, fields.links);
    storeLe32(at + inode::sectors, fields.sectors);
}

// Slots are 4 bytes wide: slot 13 of inode 8 is at 896 + 40 + 52 = 988.
void storeBlockPointer(uint8_t* table, uint32_t number, uint32_t slot, uint32_t block)
{
    storeLe32(table + (number - 1) * Ext2Formatter::inodeSize + inode::blockPointers + 4 * slot, block);
}

// One directory entry; returns where the next one starts.
uint8_t* storeEntry(uint8_t* at, uint32_t inodeNumber, uint16_t recordLength, const char* name, uint8_t type)
{
    // The name is stored without its terminator. recordLength is the caller's choice: it must
    // cover the 8 header bytes and the name, and the last record of a block must reach the block's
    // end.
    size_t length = strlen(name);
    storeLe32(at + entry::inode, inodeNumber);
    storeLe16(at + entry::recordLength, recordLength);
    at[entry::nameLength] = uint8_t(length);
    // This byte is a type only because the superblock sets incompatFileType; otherwise it would be
    // the high half of the name length.
    at[entry::fileType] = type;
    memcpy(at + entry::name, name, length);
    return at + recordLength;
}

} // namespace

// Relies on the zeroed block that runPhase hands in: fields not stored here stay zero, among them
// the reserved block count and the first data block, which is 0 for 4096-byte blocks.
void Ext2Formatter::fillSuperblock(Block block, uint32_t group) const
{
    namespace f = superblock;
    // Group 0 keeps its first 1024 bytes free for a boot sector; a copy in a later group starts
    // right at its block.
    uint8_t* s = block + (group == 0 ? f::offsetInFirstBlock : 0);
    storeLe32(s + f::inodesCount, inodeCount_);
    storeLe32(s + f::blocksCount, blockCount_);
    // The formatter writes exactly the blocks in use, so whatever it does not write is free.
    storeLe32(s + f::freeBlocksCount, blockCount_ - totalBlocksToWrite_);
    storeLe32(s + f::freeInodesCount, inodeCount_ - reservedInodes);
    storeLe32(s + f::logBlockSize, 2); // 1024 << 2 bytes per block
    storeLe32(s + f::logFragmentSize, 2);
    storeLe32(s + f::blocksPerGroup, blocksPerGroup);
    storeLe32(s + f::fragmentsPerGroup, blocksPerGroup);
    storeLe32(s + f::inodesPerGroup, inodesPerGroup_);
    storeLe32(s + f::writeTime, creationTime_);
    storeLe16(s + f::maxMountCount, 0xFFFF); // no check forced by the mount count
    storeLe16(s + f::magic, 0xEF53);
    storeLe16(s + f::state, 1);  // cleanly unmounted
    storeLe16(s + f::errors, 1); // continue on errors
    storeLe32(s + f::lastCheck, creationTime_);
    // The inode size, first inode and feature fields below are valid only from revision 1 on.
    storeLe32(s + f::revisionLevel, 1); // dynamic inode sizes
    storeLe32(s + f::firstInode, firstOrdinaryInode);
    storeLe16(s + f::inodeSize, inodeSize);
    storeLe16(s + f::blockGroupNumber, uint16_t(group));
    // No resize inode: inode 7 stays an empty file and no descriptor blocks
    // are reserved for growth, which e2fsck accepts only without that feature.
    storeLe32(s + f::featureCompat, compatDirectoryIndex | (journalBlocks_ > 0 ? compatHasJournal : 0));
    storeLe32(s + f::featureIncompat, incompatFileType);
    storeLe32(s + f::featureRoCompat, roCompatSparseSuper | roCompatLargeFile);
    memcpy(s + f::uuid, uuid_, sizeof uuid_);
    memcpy(s + f::volumeName, volumeName_, volumeNameSize);
    if (journalBlocks_ > 0)
        storeLe32(s + f::journalInode, journalInode);
    memcpy(s + f::hashSeed, hashSeed_, sizeof hashSeed_);
    s[f::defaultHashVersion] = 2; // the TEA hash
}

// The table describes the whole file system, so the result depends on descriptorBlock and not on
// the group being written. One block holds 128 descriptors: block 1 covers groups 128 to 255, and
// slots past the last group stay zero.
void Ext2Formatter::fillDescriptors(Block block, uint32_t descriptorBlock) const
{
    uint32_t perBlock = descriptorsPerBlock;
    for (uint32_t group = descriptorBlock * perBlock; group < groupCount_ && group < (descriptorBlock + 1) * perBlock; ++group) {
        uint8_t* d = block + (group % perBlock) * descriptorSize;
        // The bitmaps follow the superblock copy and descriptors, if the group has them. With one
        // descriptor block, group 1 has its block bitmap at 32768 + 2 = 32770; group 2 has no copy
        // and starts with it at 65536.
        uint32_t bitmap = group * blocksPerGroup + metaBlocks(group);
        storeLe32(d + descriptor::blockBitmap, bitmap);
        storeLe32(d + descriptor::inodeBitmap, bitmap + 1);
        storeLe32(d + descriptor::inodeTable, bitmap + 2);
        // Cannot go below zero for a short last group, because the constructor drops one that
        // cannot hold its metadata.
        storeLe16(d + descriptor::freeBlocksCount, uint16_t(blocksInGroup(group) - usedBlocks(group)));
        storeLe16(d + descriptor::freeInodesCount, uint16_t(inodesPerGroup_ - (group == 0 ? reservedInodes : 0)));
        // The root directory and "lost+found".
        storeLe16(d + descriptor::usedDirectoriesCount, group == 0 ? 2 : 0);
    }
}

void Ext2Formatter::fillBlockBitmap(Block block, uint32_t group) const
{
    // One run is enough: a group's metadata, and in group 0 the directories and journal, lie
    // without gaps at its start.
    setBits(block, 0, usedBlocks(group));
    // Bits past the end of the file system stand for blocks that do not exist.
    setBits(block, blocksInGroup(group), blocksPerGroup);
}

void Ext2Formatter::fillInodeBitmap(Block block, uint32_t group) const
{
    if (group == 0)
        setBits(block, 0, reservedInodes);
    // Bits beyond the group's inodes must read as used. inodesPerGroup_ is a multiple of 32, so
    // the padding starts on a whole byte: 8192 inodes take 1024 bytes, and the other 3072 become
    // 0xFF.
    memset(block + inodesPerGroup_ / 8, 0xFF, blockSize - inodesPerGroup_ / 8);
}

// Inodes 1 to inodesPerBlock in the first block of group 0's inode table.
void Ext2Formatter::fillInodeTable(Block block) const
{
    // Adding the two bitmap blocks to b gives the first directory block. With 2 superblock and
    // descriptor blocks and 256 table blocks, b is 258: the root directory is block 260,
    // "lost+found" 261 to 264, and the journal area starts at 265.
    uint32_t b = superAndDescriptorBlocks_ + inodeTableBlocks_;
    storeInode(block, 1, {0, 0, 0, 0}, creationTime_);
    // Three links: the root's own "." and "..", and the ".." of "lost+found".
    storeInode(block, rootInode, {modeDirectory | 0755, blockSize, 3, sectorsPerBlock}, creationTime_);
    storeBlockPointer(block, rootInode, 0, b + 2);
    storeInode(block, 7, {modeRegular | 0600, 0, 1, 0}, creationTime_);
    if (journalBlocks_ > 0) {
        // The size covers only the journal's data, while the sector count includes its indirect
        // blocks. A journal of 4096 blocks has 4 indirect and 1 double-indirect block, so 4101 * 8
        // = 32808 sectors.
        storeInode(block, journalInode, {modeRegular | 0600, journalBlocks_ * blockSize, 1, journalTotalBlocks_ * sectorsPerBlock}, creationTime_);
        uint32_t data = journalDataStart();
        for (uint32_t slot = 0; slot < directPointers; ++slot)
            storeBlockPointer(block, journalInode, slot, data + slot);
        // The first single-indirect block comes right after the double-indirect one, or at the
        // start of the area when there is none, as with 1024 journal blocks.
        storeBlockPointer(block, journalInode, singleIndirectSlot, journalStart() + journalDoubleIndirectBlocks_);
        if (journalDoubleIndirectBlocks_ == 1)
            storeBlockPointer(block, journalInode, doubleIndirectSlot, journalStart());
    }
    // Two links: its entry in the root directory and its own ".".
    storeInode(block, lostAndFoundInode, {modeDirectory | 0700, 4 * blockSize, 2, 4 * sectorsPerBlock}, creationTime_);
    for (uint32_t slot = 0; slot < 4; ++slot)
        storeBlockPointer(block, lostAndFoundInode, slot, b + 3 + slot);
}

void Ext2Formatter::fillDirectory(Block block, uint32_t index) const
{
    uint8_t* entry = block;
    // Index 0 is the root directory's block; 1 to 4 belong to "lost+found".
    if (index == 0) {
        entry = storeEntry(entry, rootInode, 12, ".", typeDirectory);
        entry = storeEntry(entry, rootInode, 12, "..", typeDirectory);
        // The last record takes the rest of the block: 4096 - 24 = 4072 bytes after two records of
        // 12.
        storeEntry(entry, lostAndFoundInode, blockSize - 24, "lost+found", typeDirectory);
    } else if (index == 1) {
        entry = storeEntry(entry, lostAndFoundInode, 12, ".", typeDirectory);
        storeEntry(entry, rootInode, blockSize - 12, "..", typeDirectory);
    } else {
        // Inode 0 marks an unused entry, so one record spans an otherwise empty block.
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
        // Starts at 1 because the inode itself points to indirect block 0. For 4 indirect blocks,
        // slots 0 to 2 receive start + 2 to start + 4.
        for (uint32_t k = 1; k < journalIndirectBlocks_; ++k)
            storeLe32(block + 4 * (k - 1), start + 1 + k);
    } else if (index < doubles + journalIndirectBlocks_) {
        // Journal block that this indirect block's first pointer stands for. In a journal of 4096
        // blocks the fourth one begins at 12 + 3 * 1024 = 3084 and fills 1012 pointers; the rest
        // stay zero.
        uint32_t first = directPointers + pointersPerBlock * (index - doubles);
        for (uint32_t k = 0; k < pointersPerBlock && first + k < journalBlocks_; ++k)
            storeLe32(block + 4 * k, data + first + k);
    } else if (index == doubles + journalIndirectBlocks_) {
        // Journal fields are big-endian, unlike the ext2 ones. The log's start field is left zero,
        // which tells the kernel there is nothing to replay.
        storeBe32(block + journal::magic, 0xC03B3998);
        storeBe32(block + journal::blockType, 4); // superblock, version 2
        storeBe32(block + journal::blockSize, blockSize);
        storeBe32(block + journal::maxLength, journalBlocks_);
        // Block 0 of the journal is this superblock, so the log begins at 1, though maxLength
        // counts both.
        storeBe32(block + journal::firstLogBlock, 1);
        storeBe32(block + journal::firstSequence, 1); // first expected transaction
        memcpy(block + journal::uuid, uuid_, sizeof uuid_);
        storeBe32(block + journal::users, 1); // file systems sharing the journal
    }
}
