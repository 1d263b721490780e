/*
 * Reads one package file in two independent passes and gathers the findings in a
 * ScannedPackageFile. The first pass walks the raw part headers and records spans and sizes; the
 * second opens the file again and takes the parts from a PartReader, filling one ScannedPackage
 * per header. scanPackageFile runs them in that order and skips the second when the first could
 * not open the file. signatureProblem judges the filled result without touching the file, so it
 * needs a finished scan.
 */
#include "packages/signature/PackageScan.h"

#include "base/Endian.h"
#include "base/FileStream.h"
#include "packages/format/FileEntry.h"
#include "packages/format/FilesStream.h"
#include "packages/format/PackageInfoReader.h"
#include "packages/format/PartReader.h"
#include "packages/signature/PackageSignature.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// Fills openError with the system's reason when the file cannot be read at
// all; a folder opens but reads nothing, so it counts as unreadable too.
void scanLayout(ScannedPackageFile& scan)
{
    InputFile file;
    struct stat status;
    if (!file.open(scan.path.c_str()) || fstat(file.fd(), &status) != 0) {
        scan.openError = strerror(errno);
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        scan.openError = strerror(EISDIR);
        return;
    }
    scan.opened = true;
    scan.actualSize = uint64_t(status.st_size);
    ByteSource& source = file.source();
    uint8_t header[fileHeaderSize];
    // A file shorter than its header still counts as opened, but magic and claimedSize stay 0,
    // parts stays empty and partsWhole stays false.
    if (source.readFull(header, sizeof header) != ssize_t(sizeof header))
        return;
    scan.magic = loadLe32(header);
    // The field leaves out the header's own 8 bytes: a field of 92 claims a file of 100. The sum
    // is made in 64 bits, so a field near 2^32 does not wrap.
    scan.claimedSize = uint64_t(loadLe32(header + 4)) + fileHeaderSize;
    uint64_t offset = fileHeaderSize;
    uint8_t partHeader[partHeaderSize];
    ssize_t got;
    while ((got = source.readFull(partHeader, sizeof partHeader)) == ssize_t(sizeof partHeader)) {
        PartSpan span = {loadLe16(partHeader), offset, loadLe32(partHeader + 2)};
        // Recorded before the bounds check below, so a part that runs past the end of the file
        // still shows up in the list while partsWhole stays false.
        scan.parts.push_back(span);
        offset += partHeaderSize + span.length;
        if (offset > scan.actualSize || !source.skipForward(span.length))
            return;
    }
    // got is 0 when the input ends right between two parts; a few stray bytes at the end give a
    // short count instead and leave partsWhole false.
    scan.partsWhole = got == 0 && offset == scan.actualSize;
}

void scanFiles(PartReader& reader, ScannedPackage& package)
{
    package.hasFiles = true;
    FilesStream stream(reader);
    FileEntry entry;
    FileEntryRead result;
    // Each entry is listed before its contents are skipped, so an entry whose contents are cut off
    // is still in files, with filesComplete left false.
    while ((result = readFileEntry(stream, entry)) == FileEntryRead::entry) {
        package.files.push_back({entry.name, entry.mode, entry.size, entry.written()});
        // The contents lie between this entry's header and the next, so they must be passed over
        // before readFileEntry can run again.
        if (!skipBytes(stream, entry.size))
            return;
    }
    package.filesComplete = result == FileEntryRead::end && stream.complete();
}

void scanParts(ScannedPackageFile& scan, const CurveBytes& publicKey)
{
    InputFile file;
    if (!file.open(scan.path.c_str()))
        return;
    PartReader reader(file.source(), true);
    for (int32_t type : {PartType::bundleHeader, PartType::packageHeader, PartType::text24, PartType::architecture,
                         PartType::description, PartType::text23, PartType::dependencies, PartType::provides,
                         PartType::conflicts, PartType::payload, PartType::disabledMembers, PartType::files, PartType::signature})
        reader.addWanted(type);
    if (reader.failed()) {
        scan.problem = "not a package file";
        return;
    }
    int32_t type = reader.nextPart();
    while (type != -1) {
        if (type == PartType::packageHeader || type == PartType::bundleHeader) {
            // Every later part goes to the newest package until another header comes, which is how
            // the members of a bundle get their own files and signatures.
            scan.packages.emplace_back();
            if (!readPackageInfo(*scan.packages.back().info, reader)) {
                scan.problem = "bad metadata";
                return;
            }
            // readPackageInfo reads on past the header part, so the loop goes on with the part the
            // reader now stands on; calling nextPart here would lose it. A payload needs no
            // handling and is stepped over.
            type = reader.partType();
            if (type == PartType::payload)
                type = reader.nextPart();
            continue;
        }
        // Guards the back() below, which must not be called on an empty vector.
        if (scan.packages.empty()) {
            scan.problem = "a part stands before the package header";
            return;
        }
        ScannedPackage& current = scan.packages.back();
        if (type == PartType::disabledMembers && !readRefList(reader, current.disabledMembers)) {
            scan.problem = "bad disabled-members list";
            return;
        }
        if (type == PartType::files)
            scanFiles(reader, current);
        if (type == PartType::signature) {
            current.hasSignature = true;
            // Must run while the reader still stands on the signature part, before the nextPart
            // below.
            current.verified = verifyPackageSignature(reader, publicKey);
        }
        type = reader.nextPart();
    }
    // Reached with no packages only when the first nextPart already gave -1, since any other
    // leading part has returned above.
    if (scan.packages.empty())
        scan.problem = "no package header";
}

} // namespace

void scanPackageFile(const std::string& path, const CurveBytes& publicKey, ScannedPackageFile& scan)
{
    scan.path = path;
    scanLayout(scan);
    if (!scan.opened) {
        scan.problem = "cannot open: " + scan.openError;
        return;
    }
    scanParts(scan, publicKey);
}

// Reports the first fault found, from parsing through layout to signatures. The scan's own problem
// has to come first: a file that never opened has both sizes at 0 and would pass the size
// comparison.
std::string signatureProblem(const ScannedPackageFile& scan)
{
    if (!scan.problem.empty())
        return scan.problem;
    if (scan.claimedSize != scan.actualSize)
        return "the header's length does not match the file size";
    if (!scan.partsWhole)
        return "the last part is cut short";
    size_t members = 0;
    for (const ScannedPackage& package : scan.packages) {
        // The bundle's own entry needs no signature and is not counted, so a file holding just a
        // bundle header ends with members at 0 and is refused below.
        if (package.info->isBundle)
            continue;
        ++members;
        if (!package.hasSignature)
            return "package " + package.info->fullName() + " has no signature";
        if (!package.verified)
            return "the signature of " + package.info->fullName() + " does not hold";
    }
    if (members == 0)
        return "the bundle has no members";
    return "";
}

const char* partTypeName(int32_t type)
{
    switch (type) {
    case PartType::packageHeader: return "package header";
    case PartType::description: return "description";
    case PartType::dependencies: return "dependencies";
    case PartType::files: return "files";
    case PartType::signature: return "signature";
    case PartType::architecture: return "architecture";
    case PartType::conflicts: return "conflicts";
    case PartType::bundleHeader: return "bundle header";
    case PartType::provides: return "provides";
    case PartType::disabledMembers: return "disabled members";
    case PartType::payload: return "payload";
    case PartType::text23: return "text 23";
    case PartType::text24: return "text 24";
    default: return "unknown";
    }
}
