#pragma once

#include <cstddef>
#include <cstdint>

// The installer's own boot program for the master boot record (assembled from
// BootCode.s at build time): it chains to the first sector of the active
// partition. Bytes past the program are zero.
constexpr size_t bootCodeSize = 184;
extern const uint8_t bootCode[bootCodeSize];
