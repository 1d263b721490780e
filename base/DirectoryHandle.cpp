#include "base/DirectoryHandle.h"

#include <cstring>

const dirent* DirectoryHandle::nextEntry()
{
    while (const dirent* entry = next()) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            return entry;
    }
    return nullptr;
}
