#include "packages/Repository.h"

#include "base/DirectoryHandle.h"
#include "packages/RecordFiles.h"

namespace {

constexpr const char* databaseDir = "/flash/var/pdb/";

std::vector<std::string> listDatabase()
{
    std::vector<std::string> names;
    DirectoryHandle dir(databaseDir);
    while (const dirent* entry = dir.next())
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    return names;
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
