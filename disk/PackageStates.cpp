/*
 * Walks the package directories and derives each state from marker files: an "enabled" marker that
 * opens gives false, and failing that a "disabled" marker whose first line begins with "user"
 * gives true.
 */
#include "disk/PackageStates.h"

#include "base/DirectoryHandle.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* database = "/flash/var/pdb";

bool markerOpens(const char* name, const char* marker, char* firstLine, int lineSize)
{
    char path[128];
    if (snprintf(path, sizeof path, "%s/%s/%s", database, name, marker) >= int(sizeof path))
        return false;
    FILE* file = fopen(path, "r");
    if (!file)
        return false;
    // An empty marker yields an empty string, so the caller's strncmp does not read an unset
    // buffer.
    if (firstLine && !fgets(firstLine, lineSize, file))
        firstLine[0] = '\0';
    fclose(file);
    return true;
}

} // namespace

void readPackageStates(NameSet& names)
{
    names.clear();
    DirectoryHandle directory(database);
    if (!directory)
        return;
    while (const dirent* entry = directory.nextWithDots()) {
        const char* name = entry->d_name;
        if (name[0] == '.')
            continue;
        char firstLine[16];
        if (markerOpens(name, "enabled", nullptr, 0))
            names[name] = false;
        else if (markerOpens(name, "disabled", firstLine, sizeof firstLine) && strncmp(firstLine, "user", 4) == 0)
            names[name] = true;
    }
}
