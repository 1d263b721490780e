#include "packages/database/RecordFiles.h"

#include "packages/database/InstallMessages.h"
#include "packages/database/TargetPaths.h"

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

// Writes content as a new file of the transaction; false with errno set.
bool writeNewFile(FileTransaction& transaction, const std::string& path, uint64_t sizeHint, const std::string& content)
{
    auto out = transaction.createFile(path, sizeHint, 0);
    if (!out->isOpen())
        return false;
    *out << content;
    return out->close();
}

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

std::string fileLines(const TextSet& files)
{
    std::string text;
    for (const auto& file : files)
        text += (file.starts_with("/") ? file.substr(1) : file) + "\n";
    return text;
}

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
        // A stale "bundle" file would tie the record to a bundle it left
        // and uninstall it at the next load, so an unwanted one goes.
        bool removedUnwanted;
        std::string content;
    };
    const MetadataFile metadata[] = {
        {"version", versionHint, true, false, std::to_string(record.version) + " " + std::to_string(record.buildTime) + "\n"},
        {"deps", listHint, true, false, refLines(record.dependencies, false)},
        {"provides", listHint, !record.provides.empty(), false, refLines(record.provides, true)},
        {"conflicts", listHint, !record.conflicts.empty(), false, refLines(record.conflicts, false)},
        {"bundle", bundleHint, record.isMember(), true, record.bundle.name + "\n"},
        {"files", filesHint, !record.isBundle, false, fileLines(record.files)},
    };
    for (const auto& file : metadata) {
        if (!file.wanted) {
            if (file.removedUnwanted)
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

const char* disabledMarkerText(const InstalledPackage& record)
{
    return record.userForced ? "user\n" : "auto\n";
}

} // namespace

bool prepareRecordDir(const InstalledPackage& record, FileTransaction& transaction, bool relative)
{
    return transaction.claimDirectory(packageDir(record, relative));
}

bool writeRecord(Repository& repository, const InstalledPackage& record, FileTransaction& transaction, bool relative)
{
    std::string dir = packageDir(record, relative);
    if (keepsMetadataFiles(record) && !writeMetadata(repository, record, transaction, dir))
        return false;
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
    struct stat st {};
    if (record.bootPackage() && ::stat(bootImagePath, &st) == 0 && st.st_nlink == 1)
        transaction.scheduleRemove(bootImagePath);
    record.pending = PendingAction::none;
}

void writeDisabledMarker(InstalledPackage& record, FileTransaction& transaction)
{
    std::string dir = packageDir(record, false);
    transaction.scheduleRemove(dir + "enabled");
    writeMarker(transaction, dir + "disabled", disabledMarkerText(record));
    record.disabled = true;
    record.pending = PendingAction::none;
}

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
