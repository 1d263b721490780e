#pragma once

#include "packages/format/PackageInfo.h"
#include "tools/tpk/PackageWriter.h"

// Writes the header part (18 for a bundle, else 1) with its flags, then the
// meta parts that info has, in the order readers take them: 24, 16, 2, 23,
// 3, 19, 17, and the payload part (21) when info.hasPayload.
bool writeMetadataParts(PackageWriter& writer, const PackageInfo& info, std::string_view payload);

// A reference-list part's data.
std::string encodeRefList(const std::vector<PackageRef>& refs);
