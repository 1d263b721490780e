#pragma once

#include "packages/signature/MontgomeryLadder.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Key files are the bare key bytes: 32 of them, nothing else. On failure
// these leave in problem what is wrong, naming the file, for the host tool
// to print with its own name.

// Reads a key file of exactly size bytes into key.
[[nodiscard]] bool readKeyFile(const std::string& path, uint8_t* key, size_t size, std::string& problem);

// Reads a public key file and refuses a key off the curve or of small
// order, which would let anyone sign.
[[nodiscard]] bool readPublicKeyFile(const std::string& path, CurveBytes& publicKey, std::string& problem);
