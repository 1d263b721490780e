/*
 * Unpacks a version's four bytes and prints them, leaving out a zero build and putting the suffix
 * of a pre-release where a final release has its second dot.
 */
#include "packages/format/VersionText.h"

#include <cstdio>

static const char* releaseSuffix(unsigned kind)
{
    switch (kind) {
    case releaseAlpha:
        return "alpha";
    case releaseBeta:
        return "beta";
    case releaseCandidate:
        return "rc";
    default:
        return "";
    }
}

std::string versionText(PackedVersion version)
{
    unsigned major = version >> 24;
    unsigned minor = (version >> 16) & 0xff;
    unsigned kind = (version >> 8) & 0xff;
    unsigned build = version & 0xff;
    // The longest text, 255.255alpha255, has 15 characters and fills this with its terminating
    // zero.
    char text[16];
    int length;
    // 6, 40, 'f', 0 gives 6.40, and 6, 41, 'b', 3 gives 6.41beta3.
    if (kind == releaseFinal)
        length = build != 0 ? snprintf(text, sizeof text, "%u.%u.%u", major, minor, build)
                            : snprintf(text, sizeof text, "%u.%u", major, minor);
    else
        length = build != 0 ? snprintf(text, sizeof text, "%u.%u%s%u", major, minor, releaseSuffix(kind), build)
                            : snprintf(text, sizeof text, "%u.%u%s", major, minor, releaseSuffix(kind));
    return std::string(text, size_t(length));
}
