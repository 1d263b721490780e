#pragma once

#include "packages/format/PackageInfo.h"

#include <string>
#include <vector>

// Package files laid out by the test itself and signed with the build's
// development key, so that a test can put into them what tpk build never
// would: names that climb out of the target, parts after the signature.
struct CraftedFile {
    std::string name;
    std::string content;
    uint16_t mode = 0100644;
};

struct CraftedPackage {
    std::string name;
    PackedVersion version = packVersion(6, 40, 'f', 0);
    uint32_t flags = 0;
    std::string architecture = "i386";
    std::vector<PackageRef> dependencies;
    std::vector<PackageRef> conflicts;
    std::vector<CraftedFile> files;
    std::string payload;
    bool signedPackage = true;
    // Raw parts after the signature.
    std::string afterSignature;
};

CraftedPackage craftedPackage(const std::string& name, std::vector<CraftedFile> files = {});

// The whole file.
std::string craftPackage(const CraftedPackage& package);

// A bundle file of packages made by craftPackage, with an optional
// disabled-members part.
std::string craftBundle(const std::string& name, PackedVersion version, const std::vector<std::string>& members,
    const std::vector<std::string>& disabledMembers = {});
