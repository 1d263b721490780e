#include "packages/database/Repository.h"

#include "base/DirectoryHandle.h"
#include "base/FileDescriptor.h"
#include "base/SmallBufferStream.h"
#include "packages/database/RecordLoading.h"
#include "packages/database/TargetPaths.h"
#include "packages/format/PackageInfoReader.h"
#include "packages/format/PartReader.h"

#include <fcntl.h>

namespace {

constexpr const char* databaseDir = "/flash/var/pdb/";
constexpr const char* secondImageDir = "/rw/pckg/.images/";

std::vector<std::string> listDatabase()
{
    std::vector<std::string> names;
    DirectoryHandle dir(databaseDir);
    while (const dirent* entry = dir.nextWithDots())
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    return names;
}

// Appends the records a kept image holds: a package, or a bundle's members
// followed by the bundle. An image that does not open adds nothing.
void readImage(Repository& repository, const std::string& name, const std::string& path)
{
    FileDescriptor file = FileDescriptor::open(path.c_str(), O_RDONLY);
    if (!file)
        return;
    SmallBufferSource source(file.get());
    PartReader reader(source, false);
    for (int32_t type : {PartType::bundleHeader, PartType::packageHeader, PartType::text24, PartType::text23,
             PartType::dependencies, PartType::provides, PartType::conflicts})
        reader.addWanted(type);
    auto record = std::make_unique<InstalledPackage>(name);
    // A record whose image cannot be read whole holds what was read.
    if (reader.nextPart() == PartType::bundleHeader) {
        (void)readPackageInfo(*record, reader);
        PackageRef bundle {record->name, record->version, record->version, 0};
        while (reader.partType() == PartType::packageHeader) {
            auto member = std::make_unique<InstalledPackage>();
            bool whole = readPackageInfo(*member, reader);
            member->bundle = bundle;
            if (isSafeRecordName(member->name))
                repository.installed.push_back(std::move(member));
            if (!whole)
                break;
        }
    } else {
        (void)readPackageInfo(*record, reader);
    }
    // A name that is no plain directory name would lead the record's files
    // and removal out of the database; such an image counts as unread.
    if (isSafeRecordName(record->name))
        repository.installed.push_back(std::move(record));
}

} // namespace

void loadRepository(Repository& repository, bool quiet, std::string_view architecture)
{
    repository.quiet = quiet;
    repository.architecture = architecture;
    if (!DirectoryHandle(databaseDir)) {
        repository.printWarning("could not open repo");
        return;
    }
    std::vector<std::string> names = listDatabase();
    for (const auto& name : names)
        readImage(repository, name, databaseDir + name + "/image");
    for (const auto& name : names)
        readImage(repository, name, secondImageDir + name);
    for (const auto& owned : repository.installed)
        loadRecordState(*owned);
    for (const auto& name : listDatabase()) {
        if (repository.findInstalled(name) >= 0)
            continue;
        auto record = std::make_unique<InstalledPackage>(name);
        loadRecordState(*record);
        repository.installed.push_back(std::move(record));
    }
}
