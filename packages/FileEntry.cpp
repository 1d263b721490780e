#include "packages/FileEntry.h"

#include "base/Endian.h"

#include <algorithm>

FileEntryRead readFileEntry(ByteSource& files, FileEntry& entry)
{
    uint8_t head[fileEntryHeadSize];
    if (files.readFull(head, sizeof head) != ssize_t(sizeof head))
        return FileEntryRead::end;
    entry.mode = loadLe16(head);
    entry.skipMark = head[23];
    entry.size = loadLe32(head + 24);
    size_t nameLength = loadLe16(head + 28);
    entry.name.resize(nameLength);
    if (files.readFull(entry.name.data(), nameLength) != ssize_t(nameLength))
        return FileEntryRead::broken;
    return FileEntryRead::entry;
}

bool skipBytes(ByteSource& source, uint64_t size)
{
    uint8_t chunk[16384];
    while (size > 0) {
        // Goes through one fixed buffer whatever the size: 40000 bytes are read as 16384, 16384
        // and 7232.
        size_t want = size_t(std::min<uint64_t>(size, sizeof chunk));
        if (source.readFull(chunk, want) != ssize_t(want))
            return false;
        size -= want;
    }
    return true;
}
