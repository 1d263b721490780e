#include "tools/tpk/RefParsing.h"

#include "packages/format/PackageInfoReader.h"
#include "tools/tpk/VersionParsing.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

bool validPackageName(std::string_view name)
{
    return !name.empty() && name.size() <= packageNameSize && name.find('\0') == std::string_view::npos;
}

bool parseRefText(std::string_view text, bool allowFlags, PackageRef& ref, std::string& problem)
{
    ref = {};
    size_t at = text.find('@');
    if (at != std::string_view::npos) {
        if (!allowFlags) {
            problem = "flags (@) are only for --provides: " + std::string(text);
            return false;
        }
        std::string flags(text.substr(at + 1));
        char* end = nullptr;
        errno = 0;
        // Base 0 takes decimal, octal and 0x forms. The range is signed, so 0xFFFFFFFF is refused
        // and -1 must be written instead.
        long value = strtol(flags.c_str(), &end, 0);
        if (flags.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX) {
            problem = "bad flags in " + std::string(text);
            return false;
        }
        ref.flags = int32_t(value);
        text = text.substr(0, at);
    }
    size_t atMax = text.find("<=");
    if (atMax != std::string_view::npos) {
        // In "foo<=2.0>=1.2" everything after "<=" lands here and is refused, which keeps the
        // minimum before the maximum.
        if (!parseVersionText(text.substr(atMax + 2), ref.maxVersion)) {
            problem = "bad maximum version in " + std::string(text);
            return false;
        }
        text = text.substr(0, atMax);
    }
    size_t atMin = text.find(">=");
    if (atMin != std::string_view::npos) {
        if (!parseVersionText(text.substr(atMin + 2), ref.minVersion)) {
            problem = "bad minimum version in " + std::string(text);
            return false;
        }
        text = text.substr(0, atMin);
    }
    if (!validPackageName(text) || text.find_first_of("<>=") != std::string_view::npos) {
        problem = "bad package name in reference '" + std::string(text) + "' (1 to 16 bytes)";
        return false;
    }
    ref.name = std::string(text);
    return true;
}
