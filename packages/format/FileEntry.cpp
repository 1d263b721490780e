#include "packages/format/FileEntry.h"

#include "base/Endian.h"

#include <algorithm>

size_t decodeFileEntryHead(const uint8_t* head, FileEntry& entry)
{
    entry.mode = loadLe16(head + fileEntryModeAt);
    entry.skipMark = head[fileEntrySkipMarkAt];
    entry.size = loadLe32(head + fileEntrySizeAt);
    return loadLe16(head + fileEntryNameLengthAt);
}

void encodeFileEntryHead(const FileEntry& entry, uint8_t* head)
{
    std::fill(head, head + fileEntryHeadSize, uint8_t(0));
    storeLe16(head + fileEntryModeAt, entry.mode);
    head[fileEntrySkipMarkAt] = entry.skipMark;
    storeLe32(head + fileEntrySizeAt, entry.size);
    storeLe16(head + fileEntryNameLengthAt, uint16_t(entry.name.size()));
}

FileEntryRead readFileEntry(ByteSource& files, FileEntry& entry)
{
    uint8_t head[fileEntryHeadSize];
    if (files.readFull(head, sizeof head) != ssize_t(sizeof head))
        return FileEntryRead::end;
    size_t nameLength = decodeFileEntryHead(head, entry);
    entry.name.resize(nameLength);
    if (files.readFull(entry.name.data(), nameLength) != ssize_t(nameLength))
        return FileEntryRead::broken;
    return FileEntryRead::entry;
}

bool skipBytes(ByteSource& source, uint64_t size)
{
    uint8_t chunk[16384];
    while (size > 0) {
        size_t want = size_t(std::min<uint64_t>(size, sizeof chunk));
        if (source.readFull(chunk, want) != ssize_t(want))
            return false;
        size -= want;
    }
    return true;
}
