#include "flows/AvailableMemory.h"

#include <cstdio>

bool enoughMemory(uint64_t needed, const char* whoNeeds, uint64_t available)
{
    if (needed <= available)
        return true;
    printf("\nFATAL ERROR: %s %llu MiB of memory, %llu MiB available\n", whoNeeds, (unsigned long long)(needed >> 20),
        (unsigned long long)(available >> 20));
    fflush(stdout);
    return false;
}
