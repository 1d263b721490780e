#include "packages/RecordFiles.h"

#include "packages/InstallMessages.h"
#include "packages/Matching.h"
#include "packages/TargetPaths.h"

#include <cctype>
#include <cerrno>
#include <sys/stat.h>

namespace {

constexpr const char* bootImagePath = "/flash/bootimage";

// Size hints for the temporary files of the database.
constexpr uint64_t versionHint = 32;
constexpr uint64_t listHint = 1024;
constexpr uint64_t bundleHint = 16;
constexpr uint64_t filesHint = 4096;
constexpr uint64_t markerHint = 8;

// A reference list file; false when a line breaks off inside its numbers.
bool readRefList(const std::string& path, std::vector<PackageRef>& list, bool withFlags)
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

    if (!readRefList(dir + "deps", record.dependencies, false) || !readRefList(dir + "provides", record.provides, true)
        || !readRefList(dir + "conflicts", record.conflicts, false))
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

// Writes content as a new file of the transaction; false with errno set.
bool writeNewFile(FileTransaction& transaction, const std::string& path, uint64_t sizeHint, const std::string& content)
{
    auto out = transaction.createFile(path, sizeHint, 0);
    // errno is left as createFile set it, for the caller's message.
    if (!out->isOpen())
        return false;
    *out << content;
    // Success is decided by close, after the content has been handed over, not by the output
    // operator.
    return out->close();
}

// One line per reference: name, lowest version, highest version and, for provides, the flags. A
// reference to libfoo with versions 1 to 5 and flags 2 becomes "libfoo 1 5 2", or "libfoo 1 5"
// without flags. The reader must be called with the same withFlags, or it takes the flags for the
// next name.
std::string refLines(const std::vector<PackageRef>& list, bool withFlags)
{
    std::string text;
    for (const auto& ref : list) {
        text.append(ref.name).append(" ").append(std::to_string(ref.minVersion));
        text.append(" ").append(std::to_string(ref.maxVersion));
        if (withFlags)
            text.append(" ").append(std::to_string(ref.flags));
        text.append("\n");
    }
    return text;
}

// Paths are stored without their leading slash, so "/flash/bin/tool" is written as
// "flash/bin/tool"; readMetadata puts the slash back.
std::string fileLines(const TextSet& files)
{
    std::string text;
    for (const auto& file : files)
        text += (file.starts_with("/") ? file.substr(1) : file) + "\n";
    return text;
}

// For the other records writeRecord touches nothing but the markers.
bool keepsMetadataFiles(const InstalledPackage& record)
{
    return !record.hasPayload && !(record.flags & packageFlagNoMetadata);
}

bool writeMetadata(Repository& repository, const InstalledPackage& record, FileTransaction& transaction, const std::string& dir)
{
    struct MetadataFile {
        const char* name;
        uint64_t sizeHint;
        bool wanted;
        std::string content;
    };
    const MetadataFile metadata[] = {
        {"version", versionHint, true, std::to_string(record.version) + " " + std::to_string(record.buildTime) + "\n"},
        {"deps", listHint, true, refLines(record.dependencies, false)},
        {"provides", listHint, !record.provides.empty(), refLines(record.provides, true)},
        {"conflicts", listHint, !record.conflicts.empty(), refLines(record.conflicts, false)},
        {"bundle", bundleHint, record.isMember(), record.bundle.name + "\n"},
        {"files", filesHint, !record.isBundle, fileLines(record.files)},
    };
    for (const auto& file : metadata) {
        if (!file.wanted) {
            if (std::string_view(file.name) == "bundle")
                transaction.scheduleRemove(dir + file.name);
            continue;
        }
        if (!writeNewFile(transaction, dir + file.name, file.sizeHint, file.content)) {
            reportCreationFailure(repository, record, std::string("meta/") + file.name, errno);
            return false;
        }
    }
    return true;
}

void writeMarker(FileTransaction& transaction, const std::string& path, const char* content)
{
    // Marker failures are not reported: the next load falls back to the defaults.
    (void)writeNewFile(transaction, path, markerHint, content);
}

// The loader compares with "auto" and takes any other text as the user's choice.
const char* disabledMarkerText(const InstalledPackage& record)
{
    return record.userForced ? "user\n" : "auto\n";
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

bool prepareRecordDir(const InstalledPackage& record, FileTransaction& transaction, bool relative)
{
    return transaction.claimDirectory(packageDir(record, relative));
}

bool writeRecord(Repository& repository, const InstalledPackage& record, FileTransaction& transaction, bool relative)
{
    std::string dir = packageDir(record, relative);
    if (keepsMetadataFiles(record) && !writeMetadata(repository, record, transaction, dir))
        return false;
    // Four states come out of the two flags: disabled by the user gives "disabled" with "user",
    // disabled otherwise gives "disabled" with "auto", enabled by the user gives "enabled", and a
    // plainly enabled record has neither marker.
    if (record.disabled)
        writeMarker(transaction, dir + "disabled", disabledMarkerText(record));
    else
        transaction.scheduleRemove(dir + "disabled");
    if (!record.disabled && record.userForced)
        writeMarker(transaction, dir + "enabled", "user\n");
    else
        transaction.scheduleRemove(dir + "enabled");
    return true;
}

void removeRecord(InstalledPackage& record, FileTransaction& transaction)
{
    // Recorded files are full paths below "/flash/"; anything else (a damaged
    // or foreign "files" list) is not removed, so an uninstall never reaches
    // outside the target.
    for (const auto& file : record.files)
        if (isInsideTarget(file))
            transaction.scheduleRemove(file);
    std::string dir = packageDir(record, false);
    transaction.scheduleRemove(dir);
    transaction.scheduleRemove(dir + "image");
    // The boot image goes only if this path is its single hard link; with a link count of 2
    // another name still refers to the file, and it stays.
    struct stat st {};
    if (record.bootPackage() && ::stat(bootImagePath, &st) == 0 && st.st_nlink == 1)
        transaction.scheduleRemove(bootImagePath);
    record.pending = PendingAction::none;
}

// userForced must be settled before the call, because it selects the marker's text.
void writeDisabledMarker(InstalledPackage& record, FileTransaction& transaction)
{
    std::string dir = packageDir(record, false);
    transaction.scheduleRemove(dir + "enabled");
    writeMarker(transaction, dir + "disabled", disabledMarkerText(record));
    record.disabled = true;
    record.pending = PendingAction::none;
}

// Without userForced both markers go, as an enabled record needs none.
void writeEnabledMarker(InstalledPackage& record, FileTransaction& transaction)
{
    std::string dir = packageDir(record, false);
    transaction.scheduleRemove(dir + "disabled");
    if (record.userForced)
        writeMarker(transaction, dir + "enabled", "user\n");
    else
        transaction.scheduleRemove(dir + "enabled");
    record.disabled = false;
    record.pending = PendingAction::none;
}
