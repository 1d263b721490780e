#include "flows/InstallationFlows.h"

#include <cstdio>

// This build does not carry the installation procedures yet; each mode says
// so and ends in the reboot path.

namespace {

bool notInThisBuild(const char* mode)
{
    printf("\nFATAL ERROR: %s installation is not part of this build yet\n", mode);
    return false;
}

} // namespace

bool cdromInstallation(InstallTarget&)
{
    return notInThisBuild("CD-ROM");
}

bool hardDiskInstallation(InstallTarget&)
{
    return notInThisBuild("hard-disk");
}

bool networkInstallation(InstallTarget&)
{
    return notInThisBuild("network");
}
