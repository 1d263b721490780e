#pragma once

#include "packages/PackageInfo.h"

#include <string>
#include <string_view>

// Reads the package or bundle file at path into entry, digest kept, every
// byte read. False when the file's size differs from what its header claims
// or its metadata does not parse; what was read so far stays in entry.
[[nodiscard]] bool readPackageFile(PackageEntry& entry, const std::string& path);

// The full name ("name-version") in the header of the package or bundle file
// that begins with these bytes (the first hundred or so are enough); empty
// when they do not begin like one.
std::string packageFullName(std::string_view fileStart);
