#pragma once

#include <cstdint>
#include <string>

// A packed version: major, minor, release kind and build from the top byte
// down, compared as a plain unsigned number. 0 stands for no version.
using PackedVersion = uint32_t;

inline constexpr uint8_t releaseAlpha = 'a';
inline constexpr uint8_t releaseBeta = 'b';
inline constexpr uint8_t releaseCandidate = 'c';
inline constexpr uint8_t releaseFinal = 'f';

constexpr PackedVersion packVersion(uint8_t major, uint8_t minor, uint8_t kind, uint8_t build)
{
    return PackedVersion(major) << 24 | PackedVersion(minor) << 16 | PackedVersion(kind) << 8 | build;
}

// The text people see: 6.40.5, 6.40, 6.41beta3, 6.41rc1, 6.41alpha; at most 15 characters.
std::string versionText(PackedVersion version);
