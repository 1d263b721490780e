#pragma once

// Composes package files byte by byte for tests, so that each test can
// build exactly the layout (or the damage) it is about.

#include "base/Endian.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testpkg {

inline std::string le16(uint16_t v)
{
    uint8_t b[2];
    storeLe16(b, v);
    return std::string(reinterpret_cast<char*>(b), 2);
}

inline std::string le32(uint32_t v)
{
    uint8_t b[4];
    storeLe32(b, v);
    return std::string(reinterpret_cast<char*>(b), 4);
}

inline std::string part(uint16_t type, std::string_view data)
{
    return le16(type) + le32(uint32_t(data.size())) + std::string(data);
}

inline std::string nameField(std::string_view name)
{
    std::string field(name.substr(0, 16));
    field.resize(16, '\0');
    return field;
}

// A header record: name, version, build time, 8 reserved bytes, and flags
// when withFlags.
inline std::string header(std::string_view name, uint32_t version, uint32_t buildTime = 0, bool withFlags = false, uint32_t flags = 0)
{
    std::string data = nameField(name) + le32(version) + le32(buildTime) + std::string(8, '\0');
    if (withFlags)
        data += le32(flags);
    return data;
}

struct Ref {
    std::string name;
    uint32_t minVersion = 0;
    uint32_t maxVersion = 0;
    int32_t flags = 0;
};

inline std::string refList(const std::vector<Ref>& refs)
{
    std::string data = le16(uint16_t(refs.size()));
    for (const Ref& r : refs)
        data += nameField(r.name) + le32(r.minVersion) + le32(0) + le32(r.maxVersion) + le32(uint32_t(r.flags));
    return data;
}

// The file header in front of the parts.
inline std::string file(std::string_view parts, uint32_t magic = 0xBAD0F11E)
{
    return le32(magic) + le32(uint32_t(parts.size())) + std::string(parts);
}

} // namespace testpkg
