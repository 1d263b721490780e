#pragma once

#include "tools/tpk/PackageWriter.h"

#include <string>

// Writes the files part: every regular file under folder, in text order of
// its path, as a file entry with its mode, all in one zlib stream. Other
// kinds of entries (links, devices) are left out with a warning.
bool writeFilesPart(PackageWriter& writer, const std::string& folder);
