// Any bytes as a reference given to tpk (--depends, --conflicts,
// --provides): parsed or refused with a reason, never a name that does not
// fit its 16 bytes.
//
// Run: build/fuzz/fuzz/references/fuzz_references fuzz/references/corpus

#include "tools/tpk/RefParsing.h"

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    PackageRef ref;
    std::string problem;
    if (parseRefText(text, data[0] & 1, ref, problem) && !validPackageName(ref.name))
        __builtin_trap();
    return 0;
}
