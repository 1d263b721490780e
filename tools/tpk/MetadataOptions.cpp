#include "tools/tpk/MetadataOptions.h"

#include "base/FileDescriptor.h"
#include "base/System.h"
#include "tools/tpk/RefParsing.h"
#include "tools/tpk/VersionParsing.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>

namespace {

// Appends each value of a repeatable option to refs and stops at the first bad one, keeping those
// already added. allowFlags is true only for provides.
bool takeRefs(const CommandArguments& arguments, const char* option, bool allowFlags, const char* command, const char* usage,
              std::vector<PackageRef>& refs)
{
    for (const std::string& text : arguments.all(option)) {
        PackageRef ref;
        std::string problem;
        if (!parseRefText(text, allowFlags, ref, problem)) {
            usageError(command, "--" + std::string(option) + ": " + problem, usage);
            return false;
        }
        refs.push_back(ref);
    }
    return true;
}

// A fixed time makes the same inputs give the same package. A value that is
// no count of seconds is refused rather than read as some other time, which
// would make every such build silently the same as one from 1970.
bool takeBuildTime(const char* command, uint32_t& buildTime)
{
    const char* epoch = getenv("SOURCE_DATE_EPOCH");
    if (!epoch) {
        buildTime = uint32_t(time(nullptr));
        return true;
    }
    uint64_t seconds = 0;
    bool digits = *epoch != 0;
    for (const char* c = epoch; digits && *c; ++c) {
        digits = *c >= '0' && *c <= '9';
        seconds = seconds * 10 + uint64_t(*c - '0');
        digits = digits && seconds <= UINT32_MAX;
    }
    if (!digits) {
        fprintf(stderr, "%s %s: SOURCE_DATE_EPOCH='%s' is not a number of seconds since 1970 (at most %u)\n", commandLineTool,
                command, epoch, UINT32_MAX);
        return false;
    }
    buildTime = uint32_t(seconds);
    return true;
}

} // namespace

bool takeMetadataOptions(const CommandArguments& arguments, const char* command, const char* usage, PackageInfo& info)
{
    const std::string* name = arguments.last("name");
    const std::string* version = arguments.last("version");
    if (!name || !version) {
        usageError(command, "--name and --version are required", usage);
        return false;
    }
    if (!validPackageName(*name)) {
        usageError(command, "--name must have 1 to 16 bytes", usage);
        return false;
    }
    if (!parseVersionText(*version, info.version)) {
        usageError(command, "--version '" + *version + "' is no version such as 6.40.5, 6.41beta3, 6.41rc1 or 6.41alpha", usage);
        return false;
    }
    info.name = *name;
    if (!takeBuildTime(command, info.buildTime))
        return false;
    if (const std::string* description = arguments.last("description"))
        info.description = *description;
    if (const std::string* architecture = arguments.last("arch"))
        info.architecture = *architecture;
    if (arguments.has("boot"))
        info.flags |= packageFlagBoot;
    if (arguments.has("no-meta"))
        info.flags |= packageFlagNoMetadata;
    return takeRefs(arguments, "depends", false, command, usage, info.dependencies)
           && takeRefs(arguments, "conflicts", false, command, usage, info.conflicts)
           && takeRefs(arguments, "provides", true, command, usage, info.provides);
}

// Replaces content with the file's bytes. If the file cannot be opened, content keeps its old
// value; if a read fails midway, it holds the part read so far.
bool readWholeFile(const std::string& path, std::string& content)
{
    FileDescriptor file = FileDescriptor::open(path.c_str(), O_RDONLY);
    if (!file) {
        fprintf(stderr, "tpk: cannot open %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    content.clear();
    char chunk[1 << 16];
    ssize_t n;
    // A short read just means another round. Zero is the end of the file and a negative result an
    // error, which the check after the loop tells apart.
    while ((n = sys::readSome(file.get(), chunk, sizeof chunk)) > 0)
        content.append(chunk, size_t(n));
    if (n < 0) {
        fprintf(stderr, "tpk: cannot read %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    return true;
}
