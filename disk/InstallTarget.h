#pragma once

#include "packages/database/NameSet.h"

struct DriveEntry;

// What every installation flow receives: the disk to install on (null until
// drive discovery has run) and the kept package choices.
struct InstallTarget {
    const DriveEntry* drive = nullptr;
    NameSet nameSet;
};
