#pragma once

#include "disk/InstallTarget.h"

// Turns the target's disk into the new, empty system tree mounted on "/flash"
// (and "/flash/boot" on a large disk): reads what is to be kept from the old
// system, partitions, formats, mounts, creates the top directories and writes
// the kept configuration back. With keepConfiguration the package states of
// the old system replace target.nameSet. True when the new system is mounted.
[[nodiscard]] bool prepareDisk(InstallTarget& target, bool keepConfiguration);
