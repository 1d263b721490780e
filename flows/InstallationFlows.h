#pragma once

#include "disk/InstallTarget.h"

// The three installation procedures. Each runs from its first message to its
// return, prints its own fatal messages, and reports whether the software
// was installed.
bool cdromInstallation(InstallTarget& target);
bool hardDiskInstallation(InstallTarget& target);
bool networkInstallation(InstallTarget& target);
