#pragma once

#include "packages/database/NameSet.h"

#include <map>
#include <string>
#include <vector>

using Lines = std::vector<std::string>;

// Feeds package bytes to a fresh installing child in 4096-byte blocks, as
// the flows do, and gives what it printed. When stopAfter is set the child
// is killed after that many bytes.
Lines feed(const std::string& bytes, const NameSet& nameSet = {}, bool systemMode = true, size_t stopAfter = 0);

// Every path below root with its content, leaving out what may differ
// after a failed installation: the copy in "/flash/image". Temporary files
// count: none may stay.
std::map<std::string, std::string> targetTree(const std::string& root = "/flash");

// Anything a transaction staged, anywhere in "/flash" or "/ram": a staging
// directory or a temporary file. Empty when there is none.
std::string leftOver();
