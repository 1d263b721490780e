// Any bytes as the files of a package database: record files, markers,
// kept images and schedules of a few packages, read by loadRepository and
// then planned over by planPending, the way every installing child starts.
// Neither may crash, hang or allocate by a length the input did not back.
//
// Input: chunks of a selector byte (which file), a 2-byte length and the
// content. Run (as root or with user namespaces):
// build/fuzz/fuzz/database/fuzz_database fuzz/database/corpus

#include "fuzz/support/FileChunks.h"
#include "fuzz/support/PrivateRoot.h"
#include "packages/database/Repository.h"
#include "packages/plan/SettlePending.h"

#include <string>

namespace {

const char* const names[] = {"system", "ppp", "suite"};
const char* const files[] = {"image", "version", "deps", "provides", "conflicts", "bundle", "files", "disabled", "enabled"};

std::string pathFor(uint8_t selector)
{
    constexpr size_t perName = std::size(files) + 2;
    std::string name = names[(selector / perName) % std::size(names)];
    size_t which = selector % perName;
    if (which == std::size(files))
        return "/ram/pdb/" + name + "/schedule";
    if (which == std::size(files) + 1)
        return "/rw/pckg/.images/" + name;
    return "/flash/var/pdb/" + name + "/" + files[which];
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enterPrivateRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const char* dir : {"/flash", "/ram", "/rw"})
        emptyDirectory(dir);
    for (const auto& chunk : fileChunks(data, size))
        putFile(pathFor(chunk.selector), chunk.content);
    Repository repository;
    loadRepository(repository, true, "i386");
    std::vector<InstalledPackage*> toUndo, toEnable;
    planPending(repository, toUndo, toEnable, 0);
    return 0;
}
