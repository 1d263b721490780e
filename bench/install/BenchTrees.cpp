/*
 * Fills a directory with reproducible files for a benchmark. Each tree function picks sizes and
 * folder numbers, and writeFile makes the folder and writes content that mixedContent generates
 * from the file's number. The same arguments therefore give the same bytes on each run, and the
 * first file that fails ends the tree with -1.
 */
#include "bench/install/BenchTrees.h"

#include "base/FileDescriptor.h"
#include "base/System.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

std::string mixedContent(size_t size, uint32_t seed)
{
    static const std::string text = "interface ether1 address=192.168.88.1/24 comment=\"default configuration\"\n";
    std::string bytes;
    bytes.reserve(size);
    uint32_t state = seed * 2654435761u + 1;
    while (bytes.size() < size) {
        state = state * 1664525u + 1013904223u;
        // The top 12 bits add 0 to 4095, so a run has 256 to 4351 bytes.
        size_t run = 256 + (state >> 20);
        // Multiplier and increment are odd, so the low bit flips at each step and a text run is
        // followed by noise.
        if (state & 1) {
            for (size_t i = 0; i < run; ++i)
                bytes += text[i % text.size()];
        } else {
            for (size_t i = 0; i < run; ++i) {
                state = state * 1664525u + 1013904223u;
                bytes += char(state >> 24);
            }
        }
    }
    bytes.resize(size);
    return bytes;
}

// Writes file number i of size bytes into the directory named by prefix
// and number below root.
bool writeFile(const std::string& root, const char* prefix, uint32_t number, uint32_t i, size_t size)
{
    char name[64];
    snprintf(name, sizeof name, "/%s%u", prefix, number);
    std::string folder = root + name;
    // The folder often exists already, so the result is not looked at; a folder that is missing
    // shows when the file is opened.
    mkdir(folder.c_str(), 0755);
    snprintf(name, sizeof name, "/f%u", i);
    std::string content = mixedContent(size, i);
    FileDescriptor file = FileDescriptor::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    return file && sys::writeAll(file.get(), content.data(), content.size());
}

} // namespace

long makeLargeTree(const std::string& root, size_t megabytes)
{
    long files = long(std::max<size_t>(megabytes / 25, 1));
    for (uint32_t i = 0; i < uint32_t(files); ++i)
        if (!writeFile(root, "large", 0, i, 25u << 20))
            return -1;
    return files;
}

long makeMixedTree(const std::string& root, size_t megabytes)
{
    size_t budget = megabytes << 20;
    size_t made = 0;
    uint32_t i = 0;
    for (; made < budget; ++i) {
        // Of each 100 files one has 8 MiB, nine have 512 KiB and the rest 1024 to 50175 bytes;
        // file 99 also ends in 9, so its test comes first.
        size_t size = i % 100 == 99 ? (8u << 20) : i % 10 == 9 ? (512u << 10) : 1024 + (i * 7919u) % (48u << 10);
        if (!writeFile(root, "d", i % 37, i, size))
            return -1;
        made += size;
    }
    return long(i);
}

long makeSmallTree(const std::string& root, size_t count)
{
    for (uint32_t i = 0; i < uint32_t(count); ++i)
        if (!writeFile(root, "s", i / 256, i, 8192))
            return -1;
    return long(count);
}
