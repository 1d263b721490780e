#include "drivers/PresentHardware.h"

#include "base/DirectoryHandle.h"
#include "base/FileStream.h"
#include "drivers/ModuleLoader.h"

#include <fnmatch.h>
#include <string_view>

namespace {

constexpr std::string_view aliasWord = "alias ";
constexpr std::string_view pciPrefix = "pci:";

std::string firstLine(const std::string& path)
{
    InputFile file;
    std::string line;
    if (file.open(path.c_str()))
        file.readLine(line);
    return line;
}

} // namespace

PresentHardware PresentHardware::scan()
{
    return scan(moduleDirectory() + "/modules.alias", "/sys/bus/pci/devices");
}

PresentHardware PresentHardware::scan(const std::string& aliasFile, const std::string& pciDevices)
{
    PresentHardware hardware;
    InputFile aliases;
    if (aliases.open(aliasFile.c_str())) {
        std::string line;
        while (aliases.readLine(line)) {
            std::string_view text(line);
            if (text.substr(0, aliasWord.size()) != aliasWord)
                continue;
            text.remove_prefix(aliasWord.size());
            size_t blank = text.find(' ');
            if (blank == std::string_view::npos || text.substr(0, pciPrefix.size()) != pciPrefix)
                continue;
            hardware.pciPatterns_[std::string(text.substr(blank + 1))].emplace_back(text.substr(0, blank));
        }
    }
    DirectoryHandle devices(pciDevices.c_str());
    while (const dirent* device = devices.nextWithoutDots()) {
        std::string alias = firstLine(pciDevices + "/" + device->d_name + "/modalias");
        if (!alias.empty())
            hardware.devices_.push_back(alias);
    }
    return hardware;
}

bool PresentHardware::wants(const char* modulePath) const
{
    auto found = pciPatterns_.find(moduleName(modulePath));
    if (found == pciPatterns_.end())
        return true;
    for (const std::string& pattern : found->second)
        for (const std::string& device : devices_)
            if (fnmatch(pattern.c_str(), device.c_str(), 0) == 0)
                return true;
    return false;
}
