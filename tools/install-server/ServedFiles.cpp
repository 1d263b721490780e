#include "tools/install-server/ServedFiles.h"

#include "base/FileDescriptor.h"
#include "base/System.h"
#include "network/FrameHeader.h"
#include "network/Messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Offer, accept and start replies before the files; the reply that ends the
// list and the TERM after them.
constexpr uint64_t installFramesBesideFiles = 5;
// The driver offer before the file.
constexpr uint64_t driverFramesBesideFile = 1;

bool loadFile(const std::string& path, ServedFile& file)
{
    file.path = path;
    file.name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (file.name.empty() || file.name.size() > maxFileName || file.name == "..") {
        fprintf(stderr, "install-server: %s: a file name of 1 to %zu characters is needed\n", path.c_str(), maxFileName);
        return false;
    }
    if (!isTransferableFileName(file.name)) {
        fprintf(stderr, "install-server: %s: a file name with a control character cannot be sent\n", path.c_str());
        return false;
    }
    file.script = isConfigurationScriptName(file.name);
    FileDescriptor fd = FileDescriptor::open(path.c_str(), O_RDONLY);
    struct stat status;
    if (!fd || fstat(fd.get(), &status) < 0 || !S_ISREG(status.st_mode)) {
        fprintf(stderr, "install-server: %s: %s\n", path.c_str(), fd ? "not a regular file" : strerror(errno));
        return false;
    }
    file.size = uint64_t(status.st_size);
    if (file.size > INT32_MAX) {
        fprintf(stderr, "install-server: %s: larger than a FILE reply can announce\n", path.c_str());
        return false;
    }
    file.data.resize(file.size);
    if (sys::readFull(fd.get(), file.data.data(), file.size) != ssize_t(file.size)) {
        fprintf(stderr, "install-server: %s: cannot read it whole\n", path.c_str());
        return false;
    }
    return true;
}

bool withinFrames(uint64_t frames, const std::string& what)
{
    if (frames <= maxExchangeFrames)
        return true;
    fprintf(stderr, "install-server: %s needs %llu server frames; one exchange carries at most %llu\n", what.c_str(),
            (unsigned long long)frames, (unsigned long long)maxExchangeFrames);
    return false;
}

bool loadDrivers(const std::string& directory, ServedContent& content)
{
    DIR* folder = opendir(directory.c_str());
    if (!folder) {
        fprintf(stderr, "install-server: %s: %s\n", directory.c_str(), strerror(errno));
        return false;
    }
    bool ok = true;
    while (dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name.size() <= 4 || !name.ends_with(".tpk"))
            continue;
        ServedFile& file = content.drivers[name.substr(0, name.size() - 4)];
        ok = ok && loadFile(directory + "/" + name, file) && withinFrames(driverFramesBesideFile + framesForFile(file.size), file.path);
    }
    closedir(folder);
    return ok;
}

} // namespace

uint64_t framesForFile(uint64_t size)
{
    return 1 + (size + maxPayload - 1) / maxPayload + 1;
}

bool loadServedContent(const std::vector<std::string>& files, const std::string& driverDirectory, ServedContent& content)
{
    uint64_t frames = installFramesBesideFiles;
    for (const std::string& path : files) {
        ServedFile& file = content.files.emplace_back();
        if (!loadFile(path, file))
            return false;
        frames += framesForFile(file.size);
    }
    if (!withinFrames(frames, "the installation"))
        return false;
    return driverDirectory.empty() || loadDrivers(driverDirectory, content);
}
