#pragma once

#include "disk/InstallTarget.h"

// Puts the installer's boot program into the first sector of the target's
// disk before the disk is prepared. A disk that refuses it would not start
// the installed system, so the installation ends there: false, with the
// fatal message after the disk code's own.
[[nodiscard]] bool refreshTargetBootProgram(const InstallTarget& target);
