#pragma once

#include "packages/format/VersionText.h"

#include <string_view>

// The packed version of a text such as 6.40.5, 6.40, 6.41beta3, 6.41rc1 or
// 6.41alpha; every number at most 255. Only the package tool ever parses
// version text; the installer just prints it.
bool parseVersionText(std::string_view text, PackedVersion& version);
