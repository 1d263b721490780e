#pragma once

#include "disk/InstallTarget.h"

// Mounts the system of the target's disk on "/flash", as ext3 or else ext2:
// partition 2 with partition 1 on "/flash/boot" (ext2) when withBoot is set,
// or, when partition 2 does not mount, partition 1 alone. True when "/flash"
// is mounted.
[[nodiscard]] bool mountInstalledSystem(InstallTarget& target, bool withBoot);

// Unmounts "/flash/boot", then "/flash"; either may not be mounted, so
// failures are ignored. Safe in a signal handler.
void unmountInstalledSystem();
