#pragma once

#include "packages/format/PackageInfo.h"
#include "packages/signature/MontgomeryLadder.h"

#include <memory>
#include <string>
#include <vector>

// One part as it lies in the file: where its header starts and its length.
struct PartSpan {
    int32_t type;
    uint64_t offset;
    uint32_t length;
};

struct ScannedEntry {
    std::string name;
    uint16_t mode;
    uint32_t size;
    bool written;
};

// One package of a file (or the bundle itself), as the installer would
// read it, with its file list and whether its signature holds.
struct ScannedPackage {
    std::unique_ptr<PackageInfo> info = std::make_unique<PackageInfo>();
    std::vector<PackageRef> disabledMembers;
    bool hasFiles = false;
    std::vector<ScannedEntry> files;
    bool filesComplete = false;
    bool hasSignature = false;
    bool verified = false;
};

struct ScannedPackageFile {
    std::string path;
    bool opened = false;
    std::string openError;     // the system's reason when it did not open
    uint32_t magic = 0;
    uint64_t claimedSize = 0;  // the header's length field plus 8
    uint64_t actualSize = 0;
    std::vector<PartSpan> parts;
    bool partsWhole = false;   // the last part ends exactly at the end of the file
    std::vector<ScannedPackage> packages;
    std::string problem;       // empty when the metadata parsed
};

// Reads a package or bundle file twice: once for the layout of its parts,
// once with the installer's reader for metadata, files and signatures
// (checked with publicKey).
void scanPackageFile(const std::string& path, const CurveBytes& publicKey, ScannedPackageFile& scan);

// Empty when the file is a well-formed package or bundle every package of
// which (every member, for a bundle) carries a signature that holds;
// otherwise what is wrong.
std::string signatureProblem(const ScannedPackageFile& scan);

// The name of a part type, or "unknown".
const char* partTypeName(int32_t type);
