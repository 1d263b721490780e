#pragma once

#include <string>

// The extraction a user would write with zlib alone: a .tar.gz file read in
// 64 KiB blocks, inflated into 64 KiB, its directories made and each
// regular file created with its mode, written straight from the inflated
// bytes and closed; nothing else (no times, no owners, no temporary
// files). The number of regular files written, or -1.
long extractTarGz(const std::string& archive, const std::string& dir);
