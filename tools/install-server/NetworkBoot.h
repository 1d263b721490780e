#pragma once

#include "base/ChildProcess.h"

#include <string>
#include <vector>

// What a machine with no medium at all boots from the served interfaces.
struct NetworkBootOptions {
    std::string kernel;  // the network medium's kernel (a bzImage)
    std::string initrd;  // its initramfs, as `mkmedia initramfs --type net` makes it
    std::string append = "quiet panic=-1";
};

// Makes blank machines on the served interfaces boot the network medium:
// runs Debian's dnsmasq, for DHCP with a PXE answer and TFTP on those
// interfaces only, serving the network boot folder (PXELINUX and the
// medium, laid out by mkmedia netboot) from a folder of its own. Addresses are handed out from the upper half of each interface's
// own IPv4 subnet. dnsmasq ends, and the folder goes, with this object.
class NetworkBoot {
public:
    NetworkBoot() = default;
    NetworkBoot(const NetworkBoot&) = delete;
    NetworkBoot& operator=(const NetworkBoot&) = delete;
    ~NetworkBoot();

    // False with a message when dnsmasq cannot be set up or does not stay up.
    bool start(const std::vector<std::string>& interfaces, const NetworkBootOptions& options);

private:
    bool writeBootFolder(const NetworkBootOptions& options);
    bool writeConfiguration(const std::vector<std::string>& interfaces);

    std::string folder_;
    ChildProcess dnsmasq_;
};
