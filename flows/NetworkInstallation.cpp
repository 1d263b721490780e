#include "flows/InstallationFlows.h"

#include <cstdio>

// This build does not carry the network installation yet; the mode says so
// and ends in the reboot path.
bool networkInstallation(InstallTarget&)
{
    puts("\nFATAL ERROR: network installation is not part of this build yet");
    return false;
}
