// Any bytes as the payload of a FILE reply, then, for a configuration
// script, where the network installation would write it. A name taken must
// be one that can travel and a size one from 0 to 2^31 - 1; a script lands
// inside the new system or in "/empty", never above or beside it.
//
// Run: build/fuzz/fuzz/fileoffer/fuzz_file_offer fuzz/fileoffer/corpus

#include "flows/NetworkInstallation.h"
#include "fuzz/support/FrameInput.h"
#include "network/Messages.h"

#include <filesystem>
#include <string>

namespace {

// Judged by the path as the file system resolves its names, not by the
// rule that made it.
bool staysInTheNewSystem(const std::string& path)
{
    if (path == "/empty")
        return true;
    if (path.find('\0') != std::string::npos)
        return false;
    std::string resolved = std::filesystem::path(path).lexically_normal().string();
    return resolved.starts_with("/flash/") && resolved.size() > 7;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Frame frame = payloadFrame(data, size);
    std::string name;
    int32_t fileSize = 0;
    if (!parseFileOffer(frame, name, fileSize))
        return 0;
    if (fileSize < 0 || name.size() > maxFileName || !isTransferableFileName(name))
        __builtin_trap();
    std::string path;
    if (isConfigurationScriptName(name) && configurationScriptPath(name, fileSize, path) && !staysInTheNewSystem(path))
        __builtin_trap();
    return 0;
}
