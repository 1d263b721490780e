#include "packages/format/Matching.h"

bool isPlaceholder(const PackageInfo& package)
{
    return package.version == 0xffffffffu && package.buildTime == 0xffffffffu;
}

bool satisfies(const PackageInfo& package, const PackageRef& ref)
{
    return package.name == ref.name && package.version >= ref.minVersion
        && (ref.maxVersion == 0 || package.version <= ref.maxVersion);
}

bool providedBy(const PackageRef& entry, const PackageRef& ref)
{
    if (entry.name != ref.name)
        return false;
    if (entry.minVersion != 0 && ref.maxVersion != 0 && entry.minVersion > ref.maxVersion)
        return false;
    return entry.maxVersion == 0 || ref.minVersion == 0 || entry.maxVersion >= ref.minVersion;
}

bool provides(const PackageInfo& package, const PackageRef& ref)
{
    for (const auto& entry : package.provides)
        if (providedBy(entry, ref))
            return true;
    return false;
}

bool hasName(const PackageInfo& package, std::string_view name)
{
    if (package.name == name)
        return true;
    for (const auto& member : package.members)
        if (member->name == name)
            return true;
    return false;
}

bool dependsOn(const PackageInfo& a, const PackageInfo& b)
{
    for (const auto& dependency : a.dependencies)
        if (satisfies(b, dependency) || provides(b, dependency))
            return true;
    for (const auto& member : b.members)
        if (dependsOn(a, *member))
            return true;
    for (const auto& member : a.members)
        if (dependsOn(*member, b))
            return true;
    return false;
}

bool conflictsWith(const PackageInfo& a, const PackageInfo& b)
{
    if (isPlaceholder(a) || isPlaceholder(b))
        return false;
    for (const auto& conflict : a.conflicts)
        if (satisfies(b, conflict))
            return true;
    for (const auto& entry : b.provides)
        if (entry.name == a.name)
            return entry.flags < 0;
    for (const auto& entry : a.provides) {
        if (entry.name == b.name)
            return entry.flags >= 0;
        for (const auto& other : b.provides)
            if (other.name == entry.name)
                return entry.flags > other.flags;
    }
    for (const auto& conflict : a.conflicts)
        if (provides(b, conflict))
            return true;
    for (const auto& member : b.members)
        if (member->name == a.name)
            return true;
    for (const auto& member : a.members)
        if (conflictsWith(*member, b))
            return true;
    return false;
}

int compareVersions(const PackageInfo& a, const PackageInfo& b)
{
    if (a.name == b.name) {
        if (a.version != b.version)
            return a.version > b.version ? 1 : -1;
        if (a.buildTime != b.buildTime)
            return a.buildTime > b.buildTime ? 1 : -1;
        return 0;
    }
    for (const auto& member : a.members)
        if (member->name == b.name)
            return compareVersions(*member, b);
    for (const auto& member : b.members)
        if (member->name == a.name)
            return compareVersions(a, *member);
    return 0;
}
