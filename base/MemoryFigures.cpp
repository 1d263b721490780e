#include "base/MemoryFigures.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

MemoryFigures readMemoryFigures(const char* path)
{
    MemoryFigures figures;
    FILE* info = fopen(path, "re");
    if (!info)
        return figures;
    uint64_t available = 0, free = 0, buffers = 0, cached = 0;
    bool availableGiven = false;
    char line[128];
    while (fgets(line, sizeof line, info)) {
        char name[32];
        uint64_t kibibytes = 0;
        if (sscanf(line, "%31[^:]: %" SCNu64 " kB", name, &kibibytes) != 2)
            continue;
        uint64_t bytes = kibibytes * 1024;
        if (strcmp(name, "MemTotal") == 0)
            figures.total = bytes;
        else if (strcmp(name, "MemAvailable") == 0) {
            available = bytes;
            availableGiven = true;
        } else if (strcmp(name, "MemFree") == 0)
            free = bytes;
        else if (strcmp(name, "Buffers") == 0)
            buffers = bytes;
        else if (strcmp(name, "Cached") == 0)
            cached = bytes;
    }
    fclose(info);
    figures.available = availableGiven ? available : free + buffers + cached;
    return figures;
}
