#include "tools/install-server/ServedInterface.h"

#include "tools/install-server/WorkerShares.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <sys/socket.h>

namespace {

constexpr int socketBufferBytes = 4 << 20;

bool failed(const std::string& name, const char* step)
{
    fprintf(stderr, "install-server: interface %s: %s: %s\n", name.c_str(), step, strerror(errno));
    return false;
}

} // namespace

bool openServedInterface(const std::string& name, ServedInterface& served, bool shared)
{
    served.name = name;
    NetInterface& link = served.link;
    if (name.empty() || name.size() >= IFNAMSIZ) {
        fprintf(stderr, "install-server: '%s' is no interface name\n", name.c_str());
        return false;
    }
    link.socket = openProtocolSocket(name.c_str());
    int fd = link.socket.get();
    if (fd < 0)
        return failed(name, "protocol socket");
    if (!readHardwareAddress(fd, name.c_str(), link.mac))
        return failed(name, "hardware address");
    int on = 1;
    // Replies of 4096 bytes cross a 1500-byte link as fragments, so they
    // must not carry the don't-fragment bit.
    int fragment = IP_PMTUDISC_DONT;
    int buffer = socketBufferBytes;
    // Every worker's socket binds the same port, and each gets every broadcast.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &fragment, sizeof fragment) < 0)
        return failed(name, "socket options");
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    // A worker's socket passes broadcasts alone until it owns routers.
    if (shared && !passRoutersEndingIn(fd, {}))
        return failed(name, "share filter");
    if (!bindProtocolPort(fd))
        return failed(name, "port 5000");
    link.broadcastDestination = limitedBroadcast();
    if (!served.unicast.open(name))
        fprintf(stderr, "install-server: interface %s: no packet socket (needs CAP_NET_RAW): every reply is broadcast\n", name.c_str());
    return true;
}

bool openServedInterfaces(const std::vector<std::string>& names, std::vector<ServedInterface>& interfaces, bool shared)
{
    interfaces = std::vector<ServedInterface>(names.size());
    for (size_t i = 0; i < interfaces.size(); ++i)
        if (!openServedInterface(names[i], interfaces[i], shared))
            return false;
    return true;
}
