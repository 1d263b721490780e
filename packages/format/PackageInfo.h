#pragma once

#include "packages/format/VersionText.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One entry of a reference list: a name with version bounds (0 = open) and,
// in provides lists, signed flags.
struct PackageRef {
    std::string name;
    PackedVersion minVersion = 0;
    PackedVersion maxVersion = 0;
    int32_t flags = 0;

    // The name, and "-" with the lower bound's text when there is one.
    std::string fullName() const;
};

inline constexpr uint32_t packageFlagBoot = 1u << 0;
inline constexpr uint32_t packageFlagNoMetadata = 1u << 1;

// A package's header data and metadata, as read from a package file.
class PackageInfo {
public:
    virtual ~PackageInfo() = default;

    std::string name;
    PackedVersion version = 0;
    uint32_t buildTime = 0;
    uint32_t flags = 0;
    std::string text24;
    std::string architecture = "i386";
    std::string description;
    std::string text23;
    bool hasPayload = false;
    std::vector<PackageRef> dependencies;
    std::vector<PackageRef> provides;
    std::vector<PackageRef> conflicts;
    bool isBundle = false;
    // Member packages of a bundle file, filled by readPackageFile only.
    std::vector<std::unique_ptr<PackageInfo>> members;

    bool bootPackage() const { return flags & packageFlagBoot; }

    // The name, "-" and the version text.
    std::string fullName() const;
};

// A package found on an installation medium.
class PackageEntry : public PackageInfo {
public:
    std::string path;
    uint32_t fileSize = 0;
    bool secondMagic = false;
    bool selected = false;
};

using PackageList = std::vector<std::unique_ptr<PackageEntry>>;
