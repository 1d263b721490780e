/*
 * Decodes the header, text and reference-list parts of one package from a PartReader. Each step
 * looks at the current part type, consumes the part if it matches and moves the reader on, so the
 * sequence of calls in readPackageInfo is the part order that is accepted. The first part that
 * fits no remaining step stays current for the caller.
 */
#include "packages/format/PackageInfoReader.h"

#include "base/Endian.h"

#include <cstring>

std::string packageNameField(const uint8_t* field)
{
    const void* zero = memchr(field, 0, packageNameSize);
    size_t length = zero ? size_t(static_cast<const uint8_t*>(zero) - field) : packageNameSize;
    return std::string(reinterpret_cast<const char*>(field), length);
}

bool readPartText(PartReader& reader, std::string& text)
{
    text.clear();
    char chunk[4096];
    while (reader.remaining() > 0) {
        size_t got = reader.read(chunk, sizeof chunk);
        // Nothing arrived although the part claims more data, so the stream ended early; going on
        // would loop forever.
        if (got == 0)
            return false;
        text.append(chunk, got);
    }
    return true;
}

bool readRefList(PartReader& reader, std::vector<PackageRef>& list)
{
    uint8_t count[2];
    if (!reader.readRecord(count, sizeof count))
        return false;
    // The list is a 16-bit count and then 32-byte entries: a count of 3 needs 2 + 3 * 32 = 98
    // bytes. A short entry fails the list, but the entries before it stay in it.
    for (unsigned i = 0; i < loadLe16(count); ++i) {
        uint8_t entry[refEntrySize];
        if (!reader.readRecord(entry, sizeof entry))
            return false;
        list.push_back({packageNameField(entry), loadLe32(entry + 16), loadLe32(entry + 24), int32_t(loadLe32(entry + 28))});
    }
    return true;
}

namespace {

// Takes a text meta part when it stands in its turn.
bool takeText(PartReader& reader, int32_t type, std::string& text)
{
    // An absent part is no error: text keeps its value and the reader does not move.
    if (reader.partType() != type)
        return true;
    if (!readPartText(reader, text))
        return false;
    reader.nextPart();
    return true;
}

bool takeRefList(PartReader& reader, int32_t type, std::vector<PackageRef>& list)
{
    if (reader.partType() != type)
        return true;
    if (!readRefList(reader, list))
        return false;
    reader.nextPart();
    return true;
}

} // namespace

bool readPackageInfo(PackageInfo& info, PartReader& reader)
{
    int32_t type = reader.partType();
    if (type != PartType::packageHeader && type != PartType::bundleHeader)
        return false;
    info.isBundle = type == PartType::bundleHeader;

    uint8_t header[headerRecordSize];
    if (!reader.readRecord(header, sizeof header))
        return false;
    info.name = packageNameField(header);
    info.version = loadLe32(header + 16);
    info.buildTime = loadLe32(header + 20);
    uint8_t flags[headerFlagsSize];
    // The flags exist only in longer headers: a 32-byte header part has no bytes left here and
    // gives 0, a 36-byte one gives its last four.
    info.flags = reader.read(flags, sizeof flags) == sizeof flags ? loadLe32(flags) : 0;
    reader.nextPart();

    if (!takeText(reader, PartType::text24, info.text24))
        return false;
    // Set before the optional part so that a reused info does not keep an older value. A part of
    // length zero still replaces it with an empty string, which checkInstall accepts for any
    // machine.
    info.architecture = "i386";
    if (!takeText(reader, PartType::architecture, info.architecture))
        return false;
    if (!takeText(reader, PartType::description, info.description))
        return false;
    if (!takeText(reader, PartType::text23, info.text23))
        return false;
    // Order matters: if conflicts came before dependencies, the conflicts would be taken and the
    // dependencies part left current, and hasPayload would be false.
    if (!takeRefList(reader, PartType::dependencies, info.dependencies)
        || !takeRefList(reader, PartType::provides, info.provides)
        || !takeRefList(reader, PartType::conflicts, info.conflicts))
        return false;
    info.hasPayload = reader.partType() == PartType::payload;
    return true;
}
