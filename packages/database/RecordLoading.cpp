#include "packages/database/RecordLoading.h"

#include "base/FileStream.h"
#include "packages/format/Matching.h"

#include <cctype>

namespace {

// A reference list file; false when a line breaks off inside its numbers.
bool readRefListFile(const std::string& path, std::vector<PackageRef>& list, bool withFlags)
{
    InputFile in;
    if (!in.open(path.c_str()))
        return true;
    for (;;) {
        PackageRef ref;
        in >> ref.name;
        if (in.fail())
            return true;
        unsigned long minVersion = 0;
        unsigned long maxVersion = 0;
        long flags = 0;
        in >> minVersion >> maxVersion;
        if (withFlags)
            in >> flags;
        if (in.fail())
            return false;
        ref.minVersion = PackedVersion(minVersion);
        ref.maxVersion = PackedVersion(maxVersion);
        ref.flags = int32_t(flags);
        list.push_back(std::move(ref));
    }
}

void readMetadata(InstalledPackage& record, const std::string& dir)
{
    InputFile version;
    unsigned long number = 0;
    unsigned long buildTime = 0;
    if (!version.open((dir + "version").c_str()) || !(version >> number >> buildTime))
        record.pending = PendingAction::uninstall;
    record.version = PackedVersion(number);
    record.buildTime = uint32_t(buildTime);

    if (!readRefListFile(dir + "deps", record.dependencies, false) || !readRefListFile(dir + "provides", record.provides, true)
        || !readRefListFile(dir + "conflicts", record.conflicts, false))
        record.pending = PendingAction::uninstall;

    // A member whose bundle image is gone cannot stay.
    InputFile bundle;
    std::string bundleName;
    if (bundle.open((dir + "bundle").c_str()) && (bundle >> bundleName)) {
        record.bundle = PackageRef {bundleName, 0, 0, 0};
        record.pending = PendingAction::uninstall;
    }

    InputFile files;
    record.isBundle = !files.open((dir + "files").c_str());
    while (files.isOpen()) {
        std::string line;
        files.readLine(line);
        if (!line.empty())
            record.files.insert(line[0] == '/' ? line : "/" + line);
        if (files.fail())
            break;
    }
}

std::string scheduleKey(const std::string& name)
{
    std::string key;
    for (char c : name)
        if (isalnum(static_cast<unsigned char>(c)) || c == '-')
            key += c;
    return key;
}

void readSchedule(InstalledPackage& record)
{
    InputFile schedule;
    std::string word;
    if (!schedule.open(("/ram/pdb/" + scheduleKey(record.name) + "/schedule").c_str()) || !(schedule >> word))
        return;
    if (word == "uninstall") {
        record.pending = PendingAction::uninstall;
    } else if (word == "enable") {
        record.pending = PendingAction::enable;
        record.userForced = true;
    } else if (word == "disable") {
        record.pending = PendingAction::disable;
        record.userForced = true;
    }
}

} // namespace

void loadRecordState(InstalledPackage& record)
{
    std::string dir = packageDir(record, false);
    if (record.version == 0)
        readMetadata(record, dir);

    record.userForced = false;
    InputFile disabled;
    record.disabled = disabled.open((dir + "disabled").c_str());
    if (record.disabled) {
        std::string line;
        disabled.readLine(line);
        record.userForced = line != "auto";
    } else if (InputFile enabled; enabled.open((dir + "enabled").c_str())) {
        record.userForced = true;
    }

    if (!isPlaceholder(record))
        readSchedule(record);
}
