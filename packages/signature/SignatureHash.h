#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using Hash256 = std::array<uint8_t, 32>;

// The 72 words that make a hash of SHA-256's structure: 64 round constants
// and 8 initial hash words.
struct HashConstants {
    uint32_t roundConstants[64];
    uint32_t initialWords[8];
};

// The package signature's own constants, shared with the signer.
extern const HashConstants signatureHashConstants;

// SHA-256's padding, message schedule, round functions and 64 rounds, with
// the given constants in place of SHA-256's.
Hash256 hashWithConstants(const HashConstants& constants, const void* data, size_t size);

// The 256-bit hash of the package signature.
Hash256 signatureHash(const void* data, size_t size);
