#pragma once

#include "disk/InstallTarget.h"

// The three installation procedures. Each runs from its first message to its
// return, prints its own fatal messages, and reports whether the software
// was installed.
[[nodiscard]] bool cdromInstallation(InstallTarget& target);
[[nodiscard]] bool hardDiskInstallation(InstallTarget& target);
[[nodiscard]] bool networkInstallation(InstallTarget& target);
