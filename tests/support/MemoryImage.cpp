/*
 * Creates an anonymous memory file and names it by process number, so that child programs can open
 * it.
 */
#include "tests/support/MemoryImage.h"

#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

MemoryImage::MemoryImage() : file_(memfd_create("disk-image", MFD_CLOEXEC))
{
    if (!file_.valid()) {
        perror("memfd_create");
        return;
    }
    path_ = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(file_.get());
}
