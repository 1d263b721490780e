#include "disk/DriveDescription.h"

#include "base/FileDescriptor.h"
#include "base/System.h"
#include "disk/DriveTable.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>

namespace {

constexpr int64_t mebibyte = int64_t(1) << 20;
// Sizes below this many MiB are given in MiB, larger ones in GiB.
constexpr int64_t largestInMebibytes = 10 * 1024;

// The SCSI host's driver names the controller behind an "sd" disk; the
// libata drivers are "ata_piix", "ahci", "pata_..." and "sata_...".
struct HostKind {
    const char* driverPrefix;
    const char* kind;
};
constexpr HostKind hostKinds[] = {
    {"ahci", "SATA disk"},      {"sata_", "SATA disk"},   {"ata_piix", "IDE disk"},
    {"ata_generic", "IDE disk"}, {"pata_", "IDE disk"},    {"usb-storage", "USB disk"},
    {"uas", "USB disk"},         {"virtio_scsi", "virtio SCSI disk"}, {"megaraid", "RAID disk"},
    {"3w-", "RAID disk"},        {"arcmsr", "RAID disk"},  {"hpsa", "RAID disk"},
};

std::string readLine(const std::string& path)
{
    FileDescriptor file = FileDescriptor::open(path.c_str(), O_RDONLY);
    char text[64] {};
    ssize_t count = file ? sys::readFull(file.get(), text, sizeof text - 1) : -1;
    if (count <= 0)
        return {};
    text[strcspn(text, "\n")] = '\0';
    return text;
}

// The driver of the SCSI host a disk hangs below: the "hostN" folder on the
// way from the device to its disk in sysfs names it.
std::string hostDriver(std::string_view diskName)
{
    std::string link = "/sys/class/block/" + std::string(diskName) + "/device";
    char resolved[PATH_MAX];
    if (!realpath(link.c_str(), resolved))
        return {};
    std::string_view path(resolved);
    for (size_t at = path.find("/host"); at != std::string_view::npos; at = path.find("/host", at + 1)) {
        size_t end = path.find('/', at + 1);
        std::string_view host = path.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
        if (host.size() > 4 && host.find_first_not_of("0123456789", 4) == std::string_view::npos) {
            std::string folder(path.substr(0, at + 1 + host.size()));
            return readLine(folder + "/scsi_host/" + std::string(host) + "/proc_name");
        }
    }
    return {};
}

const char* scsiDiskKind(std::string_view diskName)
{
    std::string driver = hostDriver(diskName);
    if (driver.empty())
        return nullptr;
    for (const HostKind& host : hostKinds)
        if (driver.compare(0, strlen(host.driverPrefix), host.driverPrefix) == 0)
            return host.kind;
    return "SCSI disk";
}

std::string sizeText(const char* path)
{
    FileDescriptor device = FileDescriptor::open(path, O_RDONLY);
    int64_t bytes = device ? sys::deviceSize(device.get()) : -1;
    if (bytes <= 0)
        return {};
    int64_t mebibytes = bytes / mebibyte;
    if (mebibytes < largestInMebibytes)
        return std::to_string(mebibytes) + " MiB";
    return std::to_string(mebibytes / 1024) + " GiB";
}

} // namespace

std::string describeDrive(const DriveEntry& row)
{
    std::string_view name(row.path);
    name.remove_prefix(name.rfind('/') + 1);
    const char* kind = name.substr(0, 2) == "sd" ? scsiDiskKind(name) : nullptr;
    std::string size = sizeText(row.path);
    if (kind && !size.empty())
        return std::string(kind) + ", " + size;
    return kind ? kind : size;
}
