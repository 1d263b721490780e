#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Fuzz input that stands for several files: chunks of one selector byte
// (which file), a 2-byte little-endian length and that many bytes of
// content (fewer when the input ends first).
struct FileChunk {
    uint8_t selector;
    std::string content;
};

inline std::vector<FileChunk> fileChunks(const uint8_t* data, size_t size)
{
    std::vector<FileChunk> chunks;
    size_t at = 0;
    while (at + 3 <= size) {
        size_t length = data[at + 1] | size_t(data[at + 2]) << 8;
        size_t start = at + 3;
        size_t end = start + length < size ? start + length : size;
        chunks.push_back({data[at], std::string(reinterpret_cast<const char*>(data + start), end - start)});
        at = end;
    }
    return chunks;
}
