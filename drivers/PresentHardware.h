#pragma once

#include <map>
#include <string>
#include <vector>

// Which driver modules the machine's PCI devices need. A medium carries
// "modules.alias" beside its modules (the kernel's format: "alias PATTERN
// NAME", PATTERN a PCI device's modalias with "*" wildcards), so a driver
// for controllers or cards this machine lacks is left out, which keeps
// start-up quick and the kernel small. A module the file names no PCI
// device for (a library, a file system, a USB driver, whose devices only
// appear once their host controller runs) is always wanted, and so is every
// module when the medium has no alias file.
class PresentHardware {
public:
    // Reads the alias file of the running kernel's module directory and the
    // modaliases of the PCI devices under "/sys/bus/pci/devices".
    static PresentHardware scan();
    // The same from other places, for tests.
    static PresentHardware scan(const std::string& aliasFile, const std::string& pciDevices);

    // Whether the module at the list path is worth loading here.
    bool wants(const char* modulePath) const;

private:
    std::map<std::string, std::vector<std::string>> pciPatterns_;
    std::vector<std::string> devices_;
};
