#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

// The order of text throughout the installer: bytes compared as signed 8-bit
// numbers, so 0x80..0xFF sort before all ASCII; a prefix sorts before its
// extensions. It decides the order of every set and map, and so the order in
// which packages and files are processed.
int compareText(std::string_view left, std::string_view right);

struct TextLess {
    using is_transparent = void;
    bool operator()(std::string_view left, std::string_view right) const { return compareText(left, right) < 0; }
};

using TextSet = std::set<std::string, TextLess>;

template <typename Value>
using TextMap = std::map<std::string, Value, TextLess>;
