#pragma once

#include "packages/format/PackageInfo.h"

#include <string>
#include <string_view>

// Reads the package or bundle file at path into entry, digest kept, every
// byte read (as a medium is read); with readWhole false the parts it does
// not want are skipped by seeking and no digest is kept, for a caller that
// hands the file to an installing child, which checks it whole. False when
// the file's size differs from what its header claims or its metadata does
// not parse; what was read so far stays in entry.
[[nodiscard]] bool readPackageFile(PackageEntry& entry, const std::string& path, bool readWhole = true);

// The full name ("name-version") in the header of the package or bundle file
// that begins with these bytes (the first hundred or so are enough); empty
// when they do not begin like one.
std::string packageFullName(std::string_view fileStart);
