#pragma once

#include "tools/tpk/BuildProgress.h"
#include "tools/tpk/PackageWriter.h"

#include <string>

// Writes the files part: every regular file under folder, in text order of
// its path, as a file entry with its mode, all in one zlib stream. Other
// kinds of entries (links, devices) are left out with a warning (the first
// few by name, then one line with the count of the rest). Progress
// counts the files and their bytes as they are packed.
bool writeFilesPart(PackageWriter& writer, const std::string& folder, BuildProgress& progress);

// The same without a word of progress, for benchmarks and tests.
bool writeFilesPart(PackageWriter& writer, const std::string& folder);
