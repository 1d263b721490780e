#pragma once

#include "packages/format/PackageInfo.h"
#include "tools/common/CommandLine.h"

// Takes --name, --version, --description and --arch (and, where a package
// has them, --depends, --conflicts, --provides, --boot, --no-meta) into
// info, with the build time from SOURCE_DATE_EPOCH or the clock. Prints
// the problem and gives false on a bad value (a SOURCE_DATE_EPOCH that is
// not a number of seconds is one).
bool takeMetadataOptions(const CommandArguments& arguments, const char* command, const char* usage, PackageInfo& info);

// Reads a whole (small) file such as a payload; false with a message.
bool readWholeFile(const std::string& path, std::string& content);
