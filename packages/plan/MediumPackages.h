#pragma once

#include "packages/format/PackageInfo.h"

#include <string>
#include <string_view>

// Fills list from the package files (".tpk") in the root of the medium
// mounted on "/floppy", sorted by name with "system", "ppp" and "dhcp" put
// first, and the packages named in "/floppy/defpacks" selected. Prints its
// own fatal message and returns false when there are no packages or one is
// bad; the entries read until then stay in list.
[[nodiscard]] bool readMediumPackages(PackageList& list);

// Whether the medium mounted on "/floppy" holds at least one package file.
bool mediumHoldsPackages();

// Where installation media are mounted, and the directory
// readMediumPackages reads from.
inline constexpr const char* mediumRoot = "/floppy";

// The path of the file name in the root of the mounted medium.
std::string mediumFile(std::string_view name);
