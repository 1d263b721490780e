#pragma once

#include "packages/PackageInfo.h"

// Fills list from the package files (".tpk") in the root of the medium
// mounted on "/floppy", sorted by name with "system", "ppp" and "dhcp" put
// first, and the packages named in "/floppy/defpacks" selected. Prints its
// own fatal message and returns false when there are no packages or one is
// bad; the entries read until then stay in list.
bool readMediumPackages(PackageList& list);

// Whether the medium mounted on "/floppy" holds at least one package file.
bool mediumHoldsPackages();

// The directory readMediumPackages reads from.
inline constexpr const char* mediumRoot = "/floppy";
