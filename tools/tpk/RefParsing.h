#pragma once

#include "packages/format/PackageInfo.h"

#include <string>
#include <string_view>

// A reference given as NAME, NAME>=MIN, NAME<=MAX or NAME>=MIN<=MAX, and in
// provides lists optionally followed by @FLAGS (a signed 32-bit number).
// False with a message in problem.
bool parseRefText(std::string_view text, bool allowFlags, PackageRef& ref, std::string& problem);

// Names are stored in 16 zero-padded bytes.
bool validPackageName(std::string_view name);
