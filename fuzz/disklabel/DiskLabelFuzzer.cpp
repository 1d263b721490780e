// Any bytes as the "label.txt" of the network installation's floppy, read
// the way the installation reads it. The label is never empty, at most 63
// characters long, and holds letters and digits only.
//
// Run: build/fuzz/fuzz/disklabel/fuzz_disk_label fuzz/disklabel/corpus

#include "flows/NetworkInstallation.h"

#include <cctype>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fd = memfd_create("label.txt", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        return 0;
    std::string label = machineLabelFromFile(("/proc/self/fd/" + std::to_string(fd)).c_str());
    if (label.empty() || label.size() > 63)
        __builtin_trap();
    for (char c : label)
        if (!isalnum(static_cast<unsigned char>(c)))
            __builtin_trap();
    return 0;
}
