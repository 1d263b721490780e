#include "packages/transaction/FileTransaction.h"

#include "base/DirectoryHandle.h"
#include "packages/transaction/RecordSwitch.h"

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool isDirectory(const std::string& path, struct stat& st)
{
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where staging directories can be: at the target's root, at the top of
// each file system mounted directly below it, in the default places, and
// in the working directory, where the kept copy of a package can leave
// the target.
std::vector<std::string> stagingPlaces(const std::string& root)
{
    std::vector<std::string> places {root, "/ram", "/tmp", "."};
    struct stat top {};
    if (!isDirectory(root, top))
        return places;
    DirectoryHandle dir(root.c_str());
    while (const dirent* entry = dir.nextWithoutDots()) {
        std::string path = root + "/" + entry->d_name;
        struct stat st {};
        if (entry->d_name[0] != '.' && isDirectory(path, st) && st.st_dev != top.st_dev)
            places.push_back(path);
    }
    return places;
}

} // namespace

void recoverTransactions(const std::string& root, const std::string& database)
{
    for (const auto& place : stagingPlaces(root)) {
        std::string staged = (place == "/" ? "" : place) + "/" + stagingName;
        struct stat st {};
        if (!isDirectory(staged, st))
            continue;
        std::vector<std::string> stagings;
        {
            DirectoryHandle dir(staged.c_str());
            while (const dirent* entry = dir.nextWithoutDots())
                stagings.push_back(staged + "/" + entry->d_name);
        }
        // A switch that fails again stays for the next process to finish.
        for (const auto& staging : stagings) {
            std::string failedName;
            if (isDirectory(staging + "/committed", st))
                (void)switchRecords(staging, database, failedName);
            else
                removeTree(staging);
        }
        ::rmdir(staged.c_str());
    }
}
