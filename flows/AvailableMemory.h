#pragma once

#include <cstdint>

// The bytes the kernel can hand out without swapping or killing a process
// ("MemAvailable" of "/proc/meminfo"); 0 when that cannot be read. The
// kernel overcommits, so an allocation that succeeds may still be killed
// once touched: a caller about to hold much in memory asks first.
uint64_t availableMemory();
