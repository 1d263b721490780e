#include "tools/install-server/ServedFiles.h"

#include "base/FileDescriptor.h"
#include "base/System.h"
#include "network/FrameHeader.h"
#include "network/Messages.h"
#include "tools/install-server/FileDigest.h"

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
    // Not even read when it could never travel.
    if (uint64_t frames = installFramesBesideFiles + framesForFile(file.size); frames > maxExchangeFrames) {
        fprintf(stderr, "install-server: %s: the installation needs %llu server frames for this file alone; one exchange carries at most %llu\n",
                path.c_str(), (unsigned long long)frames, (unsigned long long)maxExchangeFrames);
        return false;
    }
    file.data.resize(file.size);
    if (sys::readFull(fd.get(), file.data.data(), file.size) != ssize_t(file.size)) {
        fprintf(stderr, "install-server: %s: cannot read it whole\n", path.c_str());
        return false;
    }
    file.sha256 = sha256Hex(file.bytes(), file.size);
    file.loaded = true;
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
        ok = loadFile(directory + "/" + name, file) && withinFrames(driverFramesBesideFile + framesForFile(file.size), file.path) && ok;
    }
    closedir(folder);
    return ok;
}

// Each distinct path is read once, whichever lists name it.
const ServedFile* loadShared(const std::string& path, ServedContent& content, std::map<std::string, const ServedFile*>& loaded,
                             bool& ok)
{
    if (auto found = loaded.find(path); found != loaded.end())
        return found->second;
    ServedFile& file = content.routerFiles.emplace_back();
    ok = loadFile(path, file) && ok;
    return loaded[path] = &file;
}

bool listWithinFrames(const ServedList& list, const std::string& what)
{
    uint64_t frames = installFramesBesideFiles;
    // A file that could not be read has had its problem told already.
    for (const ServedFile* file : list.files)
        frames += file->loaded ? framesForFile(file->size) : 0;
    return withinFrames(frames, what);
}

} // namespace

uint64_t framesForFile(uint64_t size)
{
    // The division rounds up: maxPayload + 1 bytes take two data blocks, so four frames. An empty
    // file takes none, so two.
    return 1 + (size + maxPayload - 1) / maxPayload + 1;
}

const ServedList& ServedContent::listFor(const MacAddress& mac, const std::string& label) const
{
    for (const RouterFiles& router : routers)
        if (router.byMac && router.mac == mac)
            return router.list;
    for (const RouterFiles& router : routers)
        if (!router.byMac && router.label == label)
            return router.list;
    return common;
}

void ServedContent::arrangeLists()
{
    common = {};
    for (const ServedFile& file : files) {
        common.files.push_back(&file);
        common.bytes += file.size;
    }
    for (RouterFiles& router : routers) {
        router.list = common;
        for (const ServedFile* file : router.own) {
            router.list.files.push_back(file);
            router.list.bytes += file->size;
        }
    }
}

bool loadServedContent(const ServerOptions& options, ServedContent& content)
{
    bool ok = true;
    std::map<std::string, const ServedFile*> loaded;
    content.files.reserve(options.files.size());
    for (const std::string& path : options.files) {
        ServedFile& file = content.files.emplace_back();
        ok = loadFile(path, file) && ok;
        loaded.emplace(path, &file);
    }
    if (options.files.empty()) {
        fprintf(stderr, "install-server: no files to send: name the packages and scripts of the installation\n");
        ok = false;
    }
    for (const RouterOption& option : options.routers) {
        RouterFiles& router = content.routers.emplace_back();
        router.origin = option.origin;
        router.byMac = parseMac(option.who, router.mac);
        router.label = router.byMac ? "" : option.who;
        for (const std::string& path : option.files)
            router.own.push_back(loadShared(path, content, loaded, ok));
    }
    content.arrangeLists();
    ok = listWithinFrames(content.common, "the installation") && ok;
    for (const RouterFiles& router : content.routers)
        ok = listWithinFrames(router.list, "the installation of " + router.origin) && ok;
    return (options.driverDirectory.empty() || loadDrivers(options.driverDirectory, content)) && ok;
}
