#pragma once

#include "packages/PackageInfo.h"

#include <string>

// Reads the package or bundle file at path into entry, digest kept, every
// byte read. False when the file's size differs from what its header claims
// or its metadata does not parse; what was read so far stays in entry.
[[nodiscard]] bool readPackageFile(PackageEntry& entry, const std::string& path);
