#pragma once

#include "packages/database/NameSet.h"

#include <string>

// The kept choices of an old installation, for tpk install --keep-names:
// one package name per line, followed by " disabled" when the user had
// disabled it; blank lines are ignored. False, with the reason printed,
// when the file cannot be opened.
bool readKeepNames(const std::string& path, NameSet& nameSet);
