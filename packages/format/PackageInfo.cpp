/*
 * Joins a name and its version text, as in foo-6.40.5.
 */
#include "packages/format/PackageInfo.h"

std::string PackageRef::fullName() const
{
    return minVersion != 0 ? name + "-" + versionText(minVersion) : name;
}

std::string PackageInfo::fullName() const
{
    return name + "-" + versionText(version);
}
