/*
 * Derives names from a record: "foo" with relative set gives the directory "./flash/var/pdb/foo/".
 */
#include "packages/database/InstalledPackage.h"

std::string InstalledPackage::displayName() const
{
    return isMember() ? bundle.fullName() : fullName();
}

std::string packageDir(const InstalledPackage& record, bool relative)
{
    return std::string(relative ? "." : "") + "/flash/var/pdb/" + record.name + "/";
}
