/*
 * Walks a package file's parts once, forward, and gathers the header and metadata into an entry.
 * Wanted types are registered before the first nextPart; after that readPackageInfo consumes one
 * header with its metadata and leaves the reader on whatever follows. A bundle repeats that step
 * for each member, while packageFullName runs it on a few leading bytes in memory.
 */
#include "packages/format/PackageFileReader.h"

#include "base/FileStream.h"
#include "base/MemoryStream.h"
#include "packages/format/PackageInfoReader.h"
#include "packages/format/PartReader.h"

#include <sys/stat.h>

bool readPackageFile(PackageEntry& entry, const std::string& path, bool readWhole)
{
    entry.path = path;
    InputFile file;
    // A file that does not open leaves the reader failed, which refuses it.
    (void)file.open(path.c_str());
    PartReader reader(file.source(), readWhole);
    entry.fileSize = uint32_t(reader.total());

    struct stat status;
    if (file.isOpen() && ::fstat(file.fd(), &status) == 0 && uint64_t(status.st_size) != reader.total())
        return false;
    entry.secondMagic = reader.magic() == unrecordedPackageMagic;

    for (int32_t type : {PartType::bundleHeader, PartType::packageHeader, PartType::text24, PartType::architecture,
                         PartType::description, PartType::text23, PartType::dependencies, PartType::provides,
                         PartType::conflicts, PartType::payload})
        reader.addWanted(type);
    reader.nextPart();
    if (!readPackageInfo(entry, reader))
        return false;
    if (!entry.isBundle)
        return true;

    // The member loop tests for a header, so a payload part left current here would end it before
    // the first member.
    if (reader.partType() == PartType::payload)
        reader.nextPart();
    while (reader.partType() == PartType::packageHeader) {
        auto member = std::make_unique<PackageInfo>();
        if (!readPackageInfo(*member, reader))
            return false;
        entry.members.push_back(std::move(member));
        if (reader.partType() == PartType::payload)
            reader.nextPart();
    }
    // A bundle without a single member is refused.
    return !entry.members.empty();
}

std::string packageFullName(std::string_view fileStart)
{
    MemorySource source(fileStart);
    PartReader reader(source, false);
    reader.addWanted(PartType::bundleHeader);
    reader.addWanted(PartType::packageHeader);
    reader.nextPart();
    // Only the header is wanted: the parts after it may lie beyond the bytes.
    PackageInfo info;
    // Running out of bytes sets the part type to -1, which the metadata steps take as parts being
    // absent, so the name still comes through.
    if (!readPackageInfo(info, reader))
        return "";
    return info.fullName();
}
