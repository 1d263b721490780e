#pragma once

#include "packages/format/PackageInfo.h"
#include "packages/format/PartReader.h"

#include <string>
#include <vector>

// Layouts inside a package file's parts.
inline constexpr size_t packageNameSize = 16;
inline constexpr size_t headerRecordSize = 32;   // name, version, build time, reserved
inline constexpr size_t headerFlagsSize = 4;     // the optional flags after the record
inline constexpr size_t refEntrySize = 32;       // name, minimum, reserved, maximum, flags

// The name field of a header or reference entry: the bytes before the first
// zero, all 16 when there is none.
std::string packageNameField(const uint8_t* field);

// Reads the header part the reader stands on (type 1 or 18) and the meta
// parts that follow it in their turn. On return the reader stands on the
// first wanted part after them; a payload part is left current, unread.
[[nodiscard]] bool readPackageInfo(PackageInfo& info, PartReader& reader);

// Appends the entries of the current reference-list part to list.
[[nodiscard]] bool readRefList(PartReader& reader, std::vector<PackageRef>& list);

// The whole data of the current part as text, grown as the bytes arrive so
// that a lying length costs no memory; false when the part ends early.
[[nodiscard]] bool readPartText(PartReader& reader, std::string& text);
