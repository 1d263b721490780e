#pragma once

#include "base/ByteStream.h"

#include <cstdint>
#include <string>

// One entry of the inflated files stream is a 30-byte head, the name, then
// the content. The head's bytes not named here are written as zero and
// never read.
inline constexpr size_t fileEntryHeadSize = 30;
inline constexpr size_t fileEntryModeAt = 0;        // le16: type and permission bits
inline constexpr size_t fileEntrySkipMarkAt = 23;   // u8: non-zero for an entry never written
inline constexpr size_t fileEntrySizeAt = 24;       // le32: content bytes after the name
inline constexpr size_t fileEntryNameLengthAt = 28; // le16
static_assert(fileEntryNameLengthAt + 2 == fileEntryHeadSize);

struct FileEntry {
    uint16_t mode = 0;
    uint8_t skipMark = 0;
    uint32_t size = 0;
    std::string name;

    // Only regular files without a skip mark are written; every other entry
    // is passed over by its size.
    bool written() const { return (mode & 0xF000) == 0x8000 && skipMark == 0; }
};

// Fills mode, skip mark and size from a whole head; returns the length of
// the name that follows it.
size_t decodeFileEntryHead(const uint8_t* head, FileEntry& entry);

// The head of entry, with the length of its name.
void encodeFileEntryHead(const FileEntry& entry, uint8_t* head);

enum class FileEntryRead { entry, end, broken };

// Reads the next entry's head and name, leaving the stream at its content.
// end when no whole head arrives; broken when the name is cut short.
FileEntryRead readFileEntry(ByteSource& files, FileEntry& entry);

// Reads and drops size bytes; false when fewer arrive.
bool skipBytes(ByteSource& source, uint64_t size);
