// Any bytes as a manifest for tpk build --manifest, with the options of
// tpk build: read without crashing or hanging.
//
// Run: build/fuzz/fuzz/manifest/fuzz_manifest fuzz/manifest/corpus

#include "tools/tpk/Manifest.h"

#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fd = memfd_create("manifest", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        return 0;
    CommandArguments arguments;
    readManifest("/proc/self/fd/" + std::to_string(fd),
        {{"name", true}, {"version", true}, {"arch", true}, {"description", true}, {"depends", true},
            {"conflicts", true}, {"provides", true}, {"boot", false}, {"no-meta", false}, {"payload", true}},
        arguments);
    return 0;
}
