#pragma once

#include "base/TextOrder.h"

struct DriveEntry;

// Package names of the old installation with their userDisabled flag.
using NameSet = TextMap<bool>;

// What every installation flow receives: the disk to install on (null until
// drive discovery has run) and the kept package choices.
struct InstallTarget {
    const DriveEntry* drive = nullptr;
    NameSet nameSet;
};
