/*
 * Judges whether more bytes and inodes fit on a file system, mostly by arithmetic on a remembered
 * figure. The figure is taken when a device is first met, and the spend calls then add to what
 * counts as used of it. A query that does not fit takes a new figure, which starts that count
 * again, and is judged once more. Sums of spent bytes stop at the largest value, so an overflow
 * reads as full.
 */
#include "packages/transaction/StagingRoom.h"

#include <algorithm>
#include <sys/statfs.h>

namespace {

// Direct block pointers of an ext2 inode; larger files need indirect blocks.
constexpr uint64_t directBlocks = 12;
// Blocks allowed for each staged file's directory entry: a new block of
// its directory at worst, and one for the directory's index.
constexpr uint64_t entryBlocks = 2;

// Free bytes of a file system, saturated instead of wrapped, so that a huge
// file system is judged by its true room.
uint64_t freeBytes(const struct statfs& fs)
{
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(uint64_t(fs.f_bsize), uint64_t(fs.f_bfree), &bytes))
        return UINT64_MAX;
    return bytes;
}

uint64_t saturatedSum(uint64_t a, uint64_t b)
{
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

bool fits(uint64_t want, uint64_t room, uint64_t staged)
{
    // Strictly less: with room 100 and 30 staged, 69 fits and 70 does not. Staged beyond the room
    // leaves 0, where not even a want of 0 fits.
    return want < room - std::min(room, staged);
}

bool fitsNow(const StagingRoom::FileSystem& fs, uint64_t want, uint64_t staged, uint64_t wantInodes,
    uint64_t stagedInodes)
{
    // Inodes may be used to the last one, hence the minus 1: with 2 left, wanting 2 tests 1 < 2.
    // Zero is let through first, as 0 - 1 would wrap.
    return fits(want, fs.free - std::min(fs.free, fs.spent), staged)
        && (wantInodes == 0 || fits(wantInodes - 1, fs.freeInodes - std::min(fs.freeInodes, fs.spentInodes), stagedInodes));
}

} // namespace

StagingRoom::FileSystem* StagingRoom::on(dev_t device, const std::string& dir)
{
    auto [it, added] = fileSystems_.try_emplace(device);
    FileSystem& fs = it->second;
    if (added)
        fs.dir = dir;
    // A block size of 0 marks an entry without a figure; it is dropped on failure, so a later call
    // asks again.
    if (fs.blockSize == 0 && !askFigure(fs)) {
        fileSystems_.erase(it);
        return nullptr;
    }
    return &fs;
}

bool StagingRoom::askFigure(FileSystem& fs)
{
    struct statfs figure {};
    if (::statfs(fs.dir.c_str(), &figure) < 0)
        return false;
    fs.free = freeBytes(figure);
    fs.blockSize = uint64_t(figure.f_bsize);
    fs.spent = 0;
    // A file system that counts no inodes (f_files 0) has no such limit.
    fs.freeInodes = figure.f_files == 0 ? UINT64_MAX : uint64_t(figure.f_ffree);
    fs.spentInodes = 0;
    return true;
}

bool StagingRoom::holds(FileSystem& fs, uint64_t want, uint64_t staged, uint64_t wantInodes, uint64_t stagedInodes)
{
    if (fitsNow(fs, want, staged, wantInodes, stagedInodes))
        return true;
    // Without a new figure the answer is no, and the old reckoning stays as it was.
    if (!askFigure(fs))
        return false;
    return fitsNow(fs, want, staged, wantInodes, stagedInodes);
}

void StagingRoom::spendFile(FileSystem& fs, uint64_t size)
{
    fs.spent = saturatedSum(fs.spent, saturatedSum(footprint(size, fs.blockSize), entryBlocks * fs.blockSize));
    fs.spentInodes += 1;
}

void StagingRoom::spendDirectory(FileSystem& fs)
{
    fs.spent = saturatedSum(fs.spent, fs.blockSize);
    fs.spentInodes += 1;
}

void StagingRoom::spendGrowth(dev_t device, uint64_t from, uint64_t to)
{
    // A device not met yet needs no count, as its first figure is still to be taken.
    auto it = fileSystems_.find(device);
    if (it == fileSystems_.end() || to <= from)
        return;
    FileSystem& fs = it->second;
    // Growth from 12288 to 12289 bytes in 1024-byte blocks costs 2048: a thirteenth data block and
    // the first indirect one.
    fs.spent = saturatedSum(fs.spent, footprint(to, fs.blockSize) - footprint(from, fs.blockSize));
}

uint64_t footprint(uint64_t size, uint64_t blockSize)
{
    if (blockSize == 0)
        return size;
    uint64_t blocks = size / blockSize + (size % blockSize != 0);
    // Pointers take four bytes, so a 1024-byte block holds 256; at least 1 keeps the divisions
    // below valid.
    uint64_t perBlock = std::max<uint64_t>(blockSize / 4, 1);
    uint64_t pointers = blocks > directBlocks ? blocks - directBlocks : 0;
    uint64_t indirect = 0;
    auto blocksFor = [](uint64_t count, uint64_t per) { return count / per + (count % per != 0); };
    if (pointers > 0) {
        indirect += 1;
        pointers -= std::min(pointers, perBlock);
    }
    if (pointers > 0) {
        // With 1024-byte blocks, 300 data blocks leave 288 pointers: the single indirect block
        // takes 256, and the other 32 need a double one and one block under it, 303 blocks in all.
        uint64_t covered = std::min(pointers, perBlock * perBlock);
        indirect += 1 + blocksFor(covered, perBlock);
        pointers -= covered;
    }
    if (pointers > 0)
        indirect += 1 + blocksFor(pointers, perBlock * perBlock) + blocksFor(pointers, perBlock);
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(blocks + indirect, blockSize, &bytes))
        return UINT64_MAX;
    return bytes;
}
