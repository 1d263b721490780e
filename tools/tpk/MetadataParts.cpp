#include "tools/tpk/MetadataParts.h"

#include "base/Endian.h"
#include "packages/format/PackageInfoReader.h"

#include <cstring>

namespace {

void putName(uint8_t* field, const std::string& name)
{
    // Clears the whole field first, so a short name is padded with zeros; a longer one is cut at
    // packageNameSize and has no terminator.
    memset(field, 0, packageNameSize);
    memcpy(field, name.data(), name.size() < packageNameSize ? name.size() : packageNameSize);
}

bool textPart(PackageWriter& writer, uint16_t type, const std::string& text, bool present)
{
    return !present || writer.part(type, text);
}

bool refPart(PackageWriter& writer, uint16_t type, const std::vector<PackageRef>& refs)
{
    return refs.empty() || writer.part(type, encodeRefList(refs));
}

} // namespace

std::string encodeRefList(const std::vector<PackageRef>& refs)
{
    // The zero fill matters: bytes 20 to 23 of each entry are not stored below and go out as zero.
    std::string data(2 + refs.size() * refEntrySize, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(data.data());
    storeLe16(bytes, uint16_t(refs.size()));
    for (size_t i = 0; i < refs.size(); ++i) {
        uint8_t* entry = bytes + 2 + i * refEntrySize;
        putName(entry, refs[i].name);
        storeLe32(entry + 16, refs[i].minVersion);
        storeLe32(entry + 24, refs[i].maxVersion);
        storeLe32(entry + 28, uint32_t(refs[i].flags));
    }
    return data;
}

bool writeMetadataParts(PackageWriter& writer, const PackageInfo& info, std::string_view payload)
{
    // Bytes 24 to 31 keep the zeros from this initialiser.
    uint8_t header[headerRecordSize + headerFlagsSize] = {};
    putName(header, info.name);
    storeLe32(header + 16, info.version);
    storeLe32(header + 20, info.buildTime);
    storeLe32(header + 32, info.flags);
    uint16_t type = info.isBundle ? PartType::bundleHeader : PartType::packageHeader;
    // An "i386" package gets no architecture part, while another value, even an empty one, is
    // written out.
    return writer.part(type, std::string_view(reinterpret_cast<char*>(header), sizeof header))
           && textPart(writer, PartType::text24, info.text24, !info.text24.empty())
           && textPart(writer, PartType::architecture, info.architecture, info.architecture != "i386")
           && textPart(writer, PartType::description, info.description, !info.description.empty())
           && textPart(writer, PartType::text23, info.text23, !info.text23.empty())
           && refPart(writer, PartType::dependencies, info.dependencies) && refPart(writer, PartType::provides, info.provides)
           && refPart(writer, PartType::conflicts, info.conflicts)
           && (!info.hasPayload || writer.part(PartType::payload, payload));
}
