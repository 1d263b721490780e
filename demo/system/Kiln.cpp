// kiln, the loader of the demo's installed system.
//
// The installer's finishing step runs it as "/bin/kiln kiln" in a child
// whose root is the new system, with the boot partition mounted on "/boot"
// (on a small disk "/boot" is a folder of the only partition). It makes the
// disk start on its own: it mounts the kernel file systems that Debian's
// extlinux needs to find the device under "/boot" (the mount table, the
// device node, its partition offset), installs EXTLINUX into that
// partition's boot sector with "extlinux --install /boot", records what it
// did in "/var/log/kiln" and takes its mounts back. The boot program in the
// disk's first sector starts partition 1's boot sector, which is EXTLINUX
// on either layout. When the installer gave the disk an EFI system partition
// (it does under UEFI), kiln first puts the EFI loader there (EfiLoader.h),
// so the disk starts under either firmware.
//
// A failure prints one line beginning "kiln: FAILED:" and leaves the disk as
// the installer left it: no record, and what extlinux or the EFI loader's
// copy may have written before it failed is taken away again.

#include "base/FileDescriptor.h"
#include "demo/system/EfiLoader.h"
#include "demo/system/KernelMounts.h"
#include "demo/system/KilnRecord.h"
#include "demo/system/RunProgram.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* bootLoaderInstaller = "/bin/extlinux";
constexpr const char* bootConfiguration = "/boot/extlinux.conf";
constexpr const char* packageDatabase = "/var/pdb";
// The files "extlinux --install" puts beside the configuration.
constexpr const char* bootLoaderFiles[] = {"/boot/ldlinux.sys", "/boot/ldlinux.c32"};
constexpr size_t bootLoaderFileCount = std::size(bootLoaderFiles);

bool exists(const char* path)
{
    struct stat status {};
    return lstat(path, &status) == 0;
}

std::string withReason(const std::string& what)
{
    return what + ": " + strerror(errno) + "; the boot loader is not installed";
}

bool checkBootFiles(KilnRecord& record)
{
    // Run anywhere else by mistake (a build host, say), kiln must not touch
    // that machine's boot sectors.
    if (access(packageDatabase, F_OK) != 0) {
        record.fail(withReason("no " + std::string(packageDatabase) + ", so this is not a router system"));
        return false;
    }
    if (access(bootConfiguration, R_OK) != 0) {
        record.fail(withReason("no readable " + std::string(bootConfiguration)));
        return false;
    }
    if (access(bootLoaderInstaller, X_OK) != 0) {
        record.fail(withReason("cannot run " + std::string(bootLoaderInstaller)));
        return false;
    }
    return true;
}

int runBootLoaderInstaller()
{
    const char* const arguments[] = {bootLoaderInstaller, "--install", "/boot", nullptr};
    return runProgram(bootLoaderInstaller, arguments);
}

// extlinux marks ldlinux.sys immutable, so the flag goes before the file.
void removeBootLoaderFile(const char* path)
{
    FileDescriptor file = FileDescriptor::open(path, O_RDONLY | O_NONBLOCK);
    int flags = 0;
    if (file && ioctl(file.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(file.get(), FS_IOC_SETFLAGS, &flags);
    }
    file.reset();
    unlink(path);
}

bool installBootLoader(KilnRecord& record)
{
    bool present[bootLoaderFileCount];
    for (size_t i = 0; i < bootLoaderFileCount; ++i)
        present[i] = exists(bootLoaderFiles[i]);
    int status = runBootLoaderInstaller();
    if (succeeded(status))
        return true;
    std::string failure = "extlinux --install /boot " + describeStatus(status) + "; the boot loader is not installed";
    for (size_t i = 0; i < bootLoaderFileCount; ++i) {
        if (!present[i])
            removeBootLoaderFile(bootLoaderFiles[i]);
    }
    sync();
    record.fail(failure);
    return false;
}

// Whether "/boot" is a file system of its own: the boot partition of a
// large disk, or a folder of the only partition of a small one.
const char* bootPlace()
{
    struct stat root {};
    struct stat boot {};
    if (stat("/", &root) == 0 && stat("/boot", &boot) == 0 && root.st_dev != boot.st_dev)
        return "into the boot partition, mounted on /boot";
    return "into /boot on the only partition (the disk has no boot partition)";
}

bool kiln()
{
    KilnRecord record;
    record.add("started as kiln kiln");
    if (!checkBootFiles(record))
        return false;
    {
        KernelMounts mounts;
        if (!mounts.mountAll()) {
            record.fail(withReason("cannot mount " + std::string(mounts.failedPath())));
            return false;
        }
        record.add("mounted /dev, /proc and /sys");
        EfiLoader efiLoader;
        if (!efiLoader.install(record))
            return false;
        if (!installBootLoader(record)) {
            efiLoader.remove();
            return false;
        }
        record.add(std::string("installed the boot loader ") + bootPlace());
    }
    record.add("unmounted /sys, /proc and /dev");
    return record.write();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || strcmp(argv[1], "kiln") != 0) {
        fprintf(stderr, "usage: kiln kiln   (the installer runs it inside the new system's root)\n");
        return 2;
    }
    // The installer changes the root but not the working directory.
    if (chdir("/") != 0)
        return 1;
    return kiln() ? 0 : 1;
}
