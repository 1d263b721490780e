/*
 * Scans the kernel's memory report line by line until one entry parses.
 */
#include "flows/AvailableMemory.h"

#include <cinttypes>
#include <cstdio>

uint64_t availableMemory()
{
    FILE* info = fopen("/proc/meminfo", "r");
    if (!info)
        return 0;
    char line[128];
    uint64_t kibibytes = 0;
    while (fgets(line, sizeof line, info))
        if (sscanf(line, "MemAvailable: %" SCNu64 " kB", &kibibytes) == 1)
            break;
    fclose(info);
    // A reported 2048 kB becomes 2097152 bytes.
    return kibibytes * 1024;
}
