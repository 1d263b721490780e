// Any bytes as version text for tpk (--version, bounds of references): a
// text that parses gives a version whose own text parses back to it; and
// any packed version has a text.
//
// Run: build/fuzz/fuzz/versions/fuzz_version_text fuzz/versions/corpus

#include "packages/format/VersionText.h"
#include "tools/tpk/VersionParsing.h"

#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    PackedVersion version = 0;
    if (parseVersionText(text, version)) {
        PackedVersion again = 0;
        if (!parseVersionText(versionText(version), again) || again != version)
            __builtin_trap();
    }
    uint32_t raw = 0;
    memcpy(&raw, data, size < sizeof raw ? size : sizeof raw);
    versionText(raw);
    return 0;
}
