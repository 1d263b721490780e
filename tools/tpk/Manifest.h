#pragma once

#include "tools/common/CommandLine.h"

#include <string>

// A manifest holds a package's metadata as lines "OPTION VALUE" (or just
// "OPTION" for a flag), named like the command's options without their
// dashes; blank lines and lines starting with "#" are ignored. Its values
// come before those of the command line, so single options given there win
// and repeatable ones add up. False after printing the problem.
bool readManifest(const std::string& path, std::initializer_list<OptionRule> options, CommandArguments& arguments);
