#include "tests/packages/CraftedPackage.h"

#include "packages/format/FileEntry.h"
#include "packages/format/PartReader.h"
#include "tests/support/TestFiles.h"
#include "tools/tpk/KeyChoice.h"
#include "tools/tpk/MetadataParts.h"
#include "tools/tpk/PackageWriter.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

std::string fileEntry(const CraftedFile& file)
{
    uint8_t head[fileEntryHeadSize];
    encodeFileEntryHead({file.mode, 0, uint32_t(file.content.size()), file.name}, head);
    return std::string(reinterpret_cast<const char*>(head), sizeof head) + file.name + file.content;
}

std::string compressed(const std::string& bytes)
{
    // compressBound gives the worst case; compress2 replaces size with the length really written,
    // and the string is cut to it.
    uLongf size = compressBound(uLong(bytes.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size()), 6);
    out.resize(size);
    return out;
}

template <typename Body>
std::string written(Body body)
{
    TemporaryDirectory dir;
    std::string path = dir / "package.tpk";
    PackageWriter writer;
    EXPECT_TRUE(writer.open(path));
    body(writer);
    EXPECT_TRUE(writer.finish());
    return readFile(path);
}

} // namespace

CraftedPackage craftedPackage(const std::string& name, std::vector<CraftedFile> files)
{
    CraftedPackage package;
    package.name = name;
    package.files = std::move(files);
    return package;
}

std::string craftPackage(const CraftedPackage& package)
{
    return written([&](PackageWriter& writer) {
        PackageInfo info;
        info.name = package.name;
        info.version = package.version;
        info.flags = package.flags;
        info.architecture = package.architecture;
        info.dependencies = package.dependencies;
        info.conflicts = package.conflicts;
        info.hasPayload = !package.payload.empty();
        EXPECT_TRUE(writeMetadataParts(writer, info, package.payload));
        std::string entries;
        for (const auto& file : package.files)
            entries += fileEntry(file);
        EXPECT_TRUE(writer.part(PartType::files, compressed(entries)));
        if (package.signedPackage) {
            SigningKey key;
            EXPECT_TRUE(chooseSigningKey(nullptr, key));
            EXPECT_TRUE(writer.sign(key));
        }
        writer.writeParts(package.afterSignature.data(), package.afterSignature.size());
    });
}

std::string craftBundle(const std::string& name, PackedVersion version, const std::vector<std::string>& members,
    const std::vector<std::string>& disabledMembers)
{
    return written([&](PackageWriter& writer) {
        PackageInfo info;
        info.name = name;
        info.version = version;
        info.isBundle = true;
        EXPECT_TRUE(writeMetadataParts(writer, info, ""));
        // Without disabled members the part is left out altogether, not written empty.
        if (!disabledMembers.empty()) {
            std::vector<PackageRef> refs;
            for (const auto& member : disabledMembers)
                refs.push_back({member, 0, 0, 0});
            EXPECT_TRUE(writer.part(PartType::disabledMembers, encodeRefList(refs)));
        }
        // Each member is a whole package file, so its leading file header is skipped and its parts
        // follow those already in the bundle. A member shorter than fileHeaderSize would make the
        // subtraction wrap around.
        for (const auto& member : members)
            writer.writeParts(member.data() + fileHeaderSize, member.size() - fileHeaderSize);
    });
}
