#pragma once

#include "base/ByteStream.h"

#include <cstdint>
#include <string>

inline constexpr size_t fileEntryHeadSize = 30;

// One entry of the inflated files stream: a 30-byte head (mode at 0, skip
// mark at 23, content size at 24, name length at 28), the name, then the
// content.
struct FileEntry {
    uint16_t mode = 0;
    uint8_t skipMark = 0;
    uint32_t size = 0;
    std::string name;

    // Only regular files without a skip mark are written; every other entry
    // is passed over by its size.
    bool written() const { return (mode & 0xF000) == 0x8000 && skipMark == 0; }
};

enum class FileEntryRead { entry, end, broken };

// Reads the next entry's head and name, leaving the stream at its content.
// end when no whole head arrives; broken when the name is cut short.
FileEntryRead readFileEntry(ByteSource& files, FileEntry& entry);

// Reads and drops size bytes; false when fewer arrive.
bool skipBytes(ByteSource& source, uint64_t size);
