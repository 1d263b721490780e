// Any bytes as the keep-names file of tpk install (--keep-names): read into
// the name set without crashing or hanging.
//
// Run: build/fuzz/fuzz/keepnames/fuzz_keep_names fuzz/keepnames/corpus

#include "tools/tpk/KeepNames.h"

#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fd = memfd_create("keep-names", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        return 0;
    NameSet nameSet;
    readKeepNames("/proc/self/fd/" + std::to_string(fd), nameSet);
    return 0;
}
