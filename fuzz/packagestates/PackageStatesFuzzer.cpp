// Any bytes as the package database of an old system whose configuration
// is kept: directories of a few names (one too long for the marker paths,
// one hidden) holding "enabled" and "disabled" markers, and files where
// directories belong, read by readPackageStates. It must not crash, and
// every name it keeps is a visible entry of the database.
//
// Input: chunks of a selector byte (which name and which file), a 2-byte
// length and the content. Run (as root or with user namespaces):
// build/fuzz/fuzz/packagestates/fuzz_package_states fuzz/packagestates/corpus

#include "disk/PackageStates.h"
#include "fuzz/support/FileChunks.h"
#include "fuzz/support/PrivateRoot.h"

#include <string>
#include <sys/stat.h>

namespace {

const std::string database = "/flash/var/pdb";
const std::string names[] = {"ppp", "dhcp", ".hidden", std::string(150, 'n'), "user"};
const char* const files[] = {"enabled", "disabled", "version", ""};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enterPrivateRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    emptyDirectory("/flash");
    mkdir("/flash/var", 0755);
    mkdir(database.c_str(), 0755);
    for (const FileChunk& chunk : fileChunks(data, size)) {
        const std::string& name = names[chunk.selector % std::size(names)];
        const char* file = files[(chunk.selector / std::size(names)) % std::size(files)];
        // An empty file name puts a plain file where the package's directory belongs.
        putFile(database + "/" + name + (*file ? "/" : "") + file, chunk.content);
    }
    NameSet states;
    readPackageStates(states);
    for (const auto& [name, userDisabled] : states) {
        struct stat st {};
        if (name.empty() || name[0] == '.' || lstat((database + "/" + name).c_str(), &st) != 0)
            __builtin_trap();
    }
    return 0;
}
