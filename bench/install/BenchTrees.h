#pragma once

#include <cstddef>
#include <string>

// The trees the installing benchmark installs, each made under root and
// each the number of regular files it holds, or -1 when it could not be
// written. Content is runs of text between runs of noise, which compresses
// about as well as a router's files do.

// Files of 25 MiB, about megabytes in all.
long makeLargeTree(const std::string& root, size_t megabytes);

// Many small files, some medium ones and a few of 8 MiB, about megabytes in
// all, spread over 37 directories.
long makeMixedTree(const std::string& root, size_t megabytes);

// count files of 8 KiB, 256 to a directory.
long makeSmallTree(const std::string& root, size_t count);
