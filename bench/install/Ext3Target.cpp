/*
 * Builds a mounted ext3 file system in steps that each need the one before, and takes it down in
 * reverse; the members record how far make got, so the destructor also cleans up after a make that
 * stopped halfway.
 */
#include "bench/install/Ext3Target.h"

#include "base/FileDescriptor.h"
#include "bench/support/Spawn.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

bool Ext3Target::make(const std::string& image, const std::string& mountPoint, const std::string& mkmedia,
    size_t megabytes)
{
    // Stored before the first step that can fail, so that a half-made image is still unlinked.
    image_ = image;
    mountPoint_ = mountPoint;
    FileDescriptor file = FileDescriptor::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // For 1024 megabytes the length is 1024 << 20 = 1073741824 bytes.
    if (!file || ftruncate(file.get(), off_t(megabytes) << 20) != 0) {
        perror("bench_install: make the ext3 image");
        return false;
    }
    device_ = std::make_unique<LoopDevice>(image);
    if (!device_->attached()) {
        fprintf(stderr, "bench_install: no loop device for %s\n", image.c_str());
        return false;
    }
    if (spawnQuietly({mkmedia, "format", device_->path()}) != 0) {
        fprintf(stderr, "bench_install: %s format %s failed\n", mkmedia.c_str(), device_->path().c_str());
        return false;
    }
    mounted_ = mount(device_->path().c_str(), mountPoint.c_str(), "ext3", 0, nullptr) == 0;
    if (!mounted_)
        perror("bench_install: mount the ext3 target");
    return mounted_;
}

Ext3Target::~Ext3Target()
{
    if (mounted_ && umount2(mountPoint_.c_str(), 0) != 0)
        perror("bench_install: unmount the ext3 target");
    // Released after the unmount, because a mounted file system keeps its device busy.
    device_.reset();
    if (!image_.empty())
        unlink(image_.c_str());
}
