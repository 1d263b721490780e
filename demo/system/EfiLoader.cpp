#include "demo/system/EfiLoader.h"

#include "base/FileDescriptor.h"
#include "base/FileStream.h"
#include "base/System.h"
#include "demo/system/RunProgram.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Debian's mtools is one program that does what the name it is started
// under says.
constexpr const char* mtoolsProgram = "/bin/mtools";
// The folders of the loader tree, copied whole to the partition's top.
constexpr const char* loaderFolders[] = {"/usr/lib/kiln/efi/EFI", "/usr/lib/kiln/efi/boot"};

// The four entries of the table in the disk's first sector: type at +4.
constexpr size_t entriesOffset = 446;
constexpr size_t entrySize = 16;
constexpr int entryCount = 4;
constexpr uint8_t efiSystemType = 0xEF;

std::string withReason(const std::string& what)
{
    return what + ": " + strerror(errno) + "; the EFI loader is not installed";
}

std::string baseName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// The kernel's name of the whole disk that holds "/boot" ("sda" for sda1).
bool findDisk(std::string& disk, KilnRecord& record)
{
    struct stat boot {};
    if (stat("/boot", &boot) != 0) {
        record.fail(withReason("cannot find /boot"));
        return false;
    }
    std::string link = "/sys/dev/block/" + std::to_string(major(boot.st_dev)) + ":" + std::to_string(minor(boot.st_dev));
    char resolved[PATH_MAX];
    if (!realpath(link.c_str(), resolved)) {
        record.fail(withReason("cannot find the device of /boot in " + link));
        return false;
    }
    std::string device = resolved;
    // A partition's folder lies in its disk's folder and has a "partition" file.
    if (access((device + "/partition").c_str(), F_OK) == 0)
        device = device.substr(0, device.rfind('/'));
    disk = baseName(device);
    return true;
}

// The number of the disk's EFI system partition, 0 when it has none.
bool findEfiEntry(const std::string& disk, int& number, KilnRecord& record)
{
    std::string path = "/dev/" + disk;
    FileDescriptor device(sys::openFile(path.c_str(), O_RDONLY));
    uint8_t sector[512];
    if (!device || sys::readFull(device.get(), sector, sizeof sector) != ssize_t(sizeof sector)) {
        record.fail(withReason("cannot read the partition table of " + path));
        return false;
    }
    number = 0;
    for (int entry = 0; entry < entryCount && number == 0; ++entry) {
        if (sector[entriesOffset + entry * entrySize + 4] == efiSystemType)
            number = entry + 1;
    }
    return true;
}

// The kernel's name of partition number of the disk, as sysfs lists it.
bool findPartition(const std::string& disk, int number, std::string& partition, KilnRecord& record)
{
    std::string folder = "/sys/block/" + disk;
    DIR* listing = opendir(folder.c_str());
    if (!listing) {
        record.fail(withReason("cannot list " + folder));
        return false;
    }
    for (dirent* entry; partition.empty() && (entry = readdir(listing));) {
        InputFile file;
        int found = 0;
        if (entry->d_name[0] != '.' && file.open((folder + "/" + entry->d_name + "/partition").c_str())
            && (file >> found) && found == number)
            partition = entry->d_name;
    }
    closedir(listing);
    if (partition.empty()) {
        errno = ENOENT;
        record.fail(withReason("the kernel shows no partition " + std::to_string(number) + " of /dev/" + disk));
        return false;
    }
    return true;
}

void removeLoader(const std::string& partition)
{
    const char* const remove[] = {"mdeltree", "-i", partition.c_str(), "::/EFI", "::/boot", nullptr};
    [[maybe_unused]] int removed = runProgram(mtoolsProgram, remove);
    sync();
}

bool copyLoader(const std::string& partition, KilnRecord& record)
{
    // mtools converts short names through the C library's iconv, whose
    // code page modules the system does not carry; code page 367, ASCII,
    // is built into the library, and every name here is ASCII.
    setenv("DEFAULT_CODEPAGE", "367", 1);
    const char* const copy[] = {"mcopy", "-s", "-o", "-i", partition.c_str(), loaderFolders[0], loaderFolders[1], "::/",
                                nullptr};
    int status = runProgram(mtoolsProgram, copy);
    if (succeeded(status))
        return true;
    // What mcopy wrote before it failed goes again, so that the partition
    // is as empty as the installer left it.
    removeLoader(partition);
    record.fail("mcopy into " + partition + " " + describeStatus(status) + "; the EFI loader is not installed");
    return false;
}

bool checkLoaderFiles(KilnRecord& record)
{
    for (const char* folder : loaderFolders) {
        if (access(folder, R_OK) != 0) {
            record.fail(withReason("no readable " + std::string(folder)));
            return false;
        }
    }
    if (access(mtoolsProgram, X_OK) != 0) {
        record.fail(withReason("cannot run " + std::string(mtoolsProgram)));
        return false;
    }
    return true;
}

} // namespace

bool EfiLoader::install(KilnRecord& record)
{
    std::string disk;
    int number = 0;
    if (!findDisk(disk, record) || !findEfiEntry(disk, number, record))
        return false;
    if (number == 0) {
        record.add("no EFI system partition: the disk starts by BIOS only");
        return true;
    }
    std::string partition;
    if (!findPartition(disk, number, partition, record) || !checkLoaderFiles(record))
        return false;
    std::string device = "/dev/" + partition;
    if (!copyLoader(device, record))
        return false;
    partition_ = device;
    record.add("installed the EFI loader into " + device + ", the EFI system partition");
    return true;
}

void EfiLoader::remove()
{
    if (!partition_.empty())
        removeLoader(partition_);
    partition_.clear();
}
