/*
 * Builds a formatted image in an anonymous memory file and attaches a loop device to it, each step
 * using the path made before it.
 */
#include "tests/support/MemoryDisk.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

MemoryDisk::MemoryDisk(const std::string& size, const std::string& format)
    : file_(memfd_create("disk-image", MFD_CLOEXEC))
{
    if (!file_.valid()) {
        ADD_FAILURE() << "memfd_create: " << strerror(errno);
        return;
    }
    // The path names this process by number, since "/proc/self" would mean the child in the
    // programs that open it.
    image_ = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(file_.get());
    CommandResult made = runCommand("truncate -s " + shellQuote(size) + " " + shellQuote(image_) + " && " + format + " "
        + shellQuote(image_) + " 2>&1");
    EXPECT_EQ(made.exitCode, 0) << made.output;
    loop_ = std::make_unique<LoopDevice>(image_);
}

CommandResult MemoryDisk::check() const
{
    return runCommand("e2fsck -fn " + shellQuote(image_) + " 2>&1");
}
