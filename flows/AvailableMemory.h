#pragma once

#include "base/MemoryFigures.h"

#include <cstdint>

// What an installation needs available once its medium is read, for the
// formatter, the installing child, the target's page cache and the kernel's
// own needs while the disk is rewritten; the hard-disk installation needs
// its packages beside it. Measured in virtual machines of every memory size
// near the smallest that installs (bench/memory/smallest-memory, the demo's
// packages): beside its packages the hard-disk installation installed with
// 16.3 MiB left and died with 15.7; the CD-ROM installation installed with
// 18.9 MiB available and failed with 15.3, the network installation with
// 20.9 and 16.7. Kept at the lower edge, so that no machine that would
// install is refused: what the kernel reports moves by a few MiB from one
// start to the next.
inline constexpr uint64_t installationMemory = 16u << 20;

// Whether the memory available now covers needed bytes, asked before the
// disk is touched so that a machine too small for the installation is told
// so rather than dying half-way; false with "FATAL ERROR: ", whoNeeds (such
// as "packages need") and both figures.
[[nodiscard]] bool enoughMemory(uint64_t needed, const char* whoNeeds, uint64_t available = readMemoryFigures().available);
