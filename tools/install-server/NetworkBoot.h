#pragma once

#include "tools/install-server/GuardedProcess.h"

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
// own IPv4 subnet. dnsmasq ends, and the folder goes, with this object or
// with the server however it ends (GuardedProcess).
class NetworkBoot {
public:
    NetworkBoot() = default;
    NetworkBoot(const NetworkBoot&) = delete;
    NetworkBoot& operator=(const NetworkBoot&) = delete;
    ~NetworkBoot();

    // False with a message when dnsmasq cannot be set up or does not stay up.
    bool start(const std::vector<std::string>& interfaces, const NetworkBootOptions& options);
    // dnsmasq's log lines, to be read; -1 before start.
    int logOutput() const { return dnsmasq_.errorOutput(); }
    bool running() { return dnsmasq_.running(); }

private:
    bool writeBootFolder(const NetworkBootOptions& options);
    bool writeConfiguration(const std::vector<std::string>& interfaces);

    std::string folder_;
    GuardedProcess dnsmasq_;
};

// False with a message when a dnsmasq of another install-server already
// serves one of the interfaces in this network namespace (left behind by a
// server that was killed, for example): two would answer every boot.
bool noEarlierNetworkBoot(const std::vector<std::string>& interfaces);
