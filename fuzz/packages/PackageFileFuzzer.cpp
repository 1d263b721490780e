// Any bytes as a package file: readPackageFile on them, then a pass the way
// a package-installing child reads its input. Neither may crash, hang or
// allocate by a length the input did not back with bytes.
//
// Run: build/fuzz/fuzz/packages/fuzz_package_file -max_len=65536 fuzz/packages/corpus
// (the seeds signed with the build's key are added to the corpus given).

#include "base/MemoryStream.h"
#include "fuzz/support/PrivateRoot.h"
#include "packages/format/FileEntry.h"
#include "packages/format/FilesStream.h"
#include "packages/format/PackageFileReader.h"
#include "packages/format/PackageInfoReader.h"
#include "packages/format/PartReader.h"
#include "packages/signature/PackageSignature.h"

#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void readAsFile(const uint8_t* data, size_t size)
{
    static int fd = memfd_create("package", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        return;
    PackageEntry entry;
    (void)readPackageFile(entry, "/proc/self/fd/" + std::to_string(fd));
}

void readAsInstaller(const uint8_t* data, size_t size)
{
    MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
    MemorySink copy;
    PartReader reader(source, true, &copy);
    for (int32_t type : {1, 18, 20, 16, 3, 19, 17, 21, 4, 9})
        reader.addWanted(type);
    int32_t type = reader.nextPart();
    while (type != -1) {
        if (type == PartType::packageHeader || type == PartType::bundleHeader) {
            PackageInfo info;
            if (!readPackageInfo(info, reader))
                return;
            type = reader.partType();
            continue;
        }
        if (type == PartType::disabledMembers) {
            std::vector<PackageRef> disabled;
            (void)readRefList(reader, disabled);
        } else if (type == PartType::files) {
            FilesStream files(reader);
            FileEntry entry;
            while (readFileEntry(files, entry) == FileEntryRead::entry && skipBytes(files, entry.size)) {
            }
        } else if (type == PartType::signature) {
            (void)verifyPackageSignature(reader);
        }
        type = reader.nextPart();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
#ifdef SIGNED_SEEDS
    addCorpusDirectory(argc, argv, SIGNED_SEEDS);
#else
    (void)argc;
    (void)argv;
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    readAsFile(data, size);
    readAsInstaller(data, size);
    return 0;
}
