// Any bytes as the root of an installation medium: package files and a
// "defpacks" list, read by readMediumPackages as the CD-ROM installation
// does. It may refuse the medium but must not crash, hang or allocate by a
// length the input did not back.
//
// Input: chunks of a selector byte (which file), a 2-byte length and the
// content. Run (as root or with user namespaces):
// build/fuzz/fuzz/medium/fuzz_medium fuzz/medium/corpus

#include "fuzz/support/FileChunks.h"
#include "fuzz/support/PrivateRoot.h"
#include "packages/plan/MediumPackages.h"

#include <string>

namespace {

const char* const files[] = {"defpacks", "system.tpk", "ppp.tpk", "a.tpk", "b.TPK", ".tpk"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enterPrivateRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    emptyDirectory(mediumRoot);
    for (const auto& chunk : fileChunks(data, size))
        putFile(std::string(mediumRoot) + "/" + files[chunk.selector % std::size(files)], chunk.content);
    PackageList list;
    (void)readMediumPackages(list); // only the reading counts here
    return 0;
}
