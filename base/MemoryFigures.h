#pragma once

#include <cstdint>

// The memory figures of "/proc/meminfo", in bytes; 0 for what cannot be
// read.
struct MemoryFigures {
    // All the memory the kernel manages ("MemTotal").
    uint64_t total = 0;
    // What the kernel can hand out without swapping or killing a process:
    // "MemAvailable", or on a kernel without that line the older estimate
    // free + buffers + page cache. The kernel overcommits, so an allocation
    // that succeeds may still be killed once touched: a caller about to hold
    // much in memory asks first.
    uint64_t available = 0;
};

MemoryFigures readMemoryFigures(const char* path = "/proc/meminfo");
