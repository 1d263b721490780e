#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>

// The free space and the free inodes of the file systems a transaction
// stages on. A figure is asked of the system (statfs) once per file system
// and then reckoned down by everything written there since, counted
// generously: whole blocks with their indirect blocks, two blocks more for
// each file's directory entry, and an inode for each file and directory
// made. The reckoning is thus never above the true free room, and the
// system is asked again only when it leaves too little for what is wanted,
// so close to full every answer is the system's own figure.
class StagingRoom {
public:
    struct FileSystem {
        std::string dir;
        uint64_t free = 0;
        uint64_t blockSize = 0;
        // Taken since the figure, at most.
        uint64_t spent = 0;
        // Free inodes; as many as can be when the system counts none.
        uint64_t freeInodes = 0;
        uint64_t spentInodes = 0;
    };

    // The file system on device, which holds the existing directory dir;
    // null when the system gives no figure for it.
    FileSystem* on(dev_t device, const std::string& dir);

    // Whether want bytes and wantInodes inodes fit in what the file system
    // has free beyond the staged bytes and inodes that the commit will add:
    // by the reckoning when that suffices, by a new figure otherwise (after
    // which free is that figure).
    bool holds(FileSystem& fs, uint64_t want, uint64_t staged, uint64_t wantInodes, uint64_t stagedInodes);

    // A file of size bytes staged on the file system.
    void spendFile(FileSystem& fs, uint64_t size);
    // A directory made on the file system for the staging.
    void spendDirectory(FileSystem& fs);
    // A file written beside the transaction on device, grown from one size
    // to another.
    void spendGrowth(dev_t device, uint64_t from, uint64_t to);

private:
    bool askFigure(FileSystem& fs);

    std::map<dev_t, FileSystem> fileSystems_;
};

// What a file of size bytes takes on an ext2 disk: whole blocks and the
// indirect blocks that point at them (single, double, triple).
uint64_t footprint(uint64_t size, uint64_t blockSize);
