/*
 * Opens a listing from a descriptor and filters out the dot entries.
 */
#include "base/DirectoryHandle.h"

#include <cstring>

DirectoryHandle::DirectoryHandle(FileDescriptor fd) : dir_(fd ? ::fdopendir(fd.get()) : nullptr)
{
    // closedir() will close the descriptor, so fd gives it up; after a failure fd still closes it.
    if (dir_)
        fd.release();
}

const dirent* DirectoryHandle::nextWithoutDots()
{
    while (const dirent* entry = nextWithDots()) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            return entry;
    }
    return nullptr;
}
