#include "network/NetInterface.h"

#include <cstdio>
#include <cstring>
#include <linux/filter.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// The control socket only answers the hardware-address query.
constexpr int controlProtocol = 250;
constexpr size_t lineBufferSize = 256;
constexpr int headingLines = 2;

ifreq requestFor(const char* name)
{
    ifreq request{};
    memcpy(request.ifr_name, name, strnlen(name, sizeof request.ifr_name));
    return request;
}

// The interface name of one device-list line: its first word, cut at the colon.
bool deviceName(const char* line, char (&name)[IFNAMSIZ + 1])
{
    while (*line == ' ' || *line == '\t')
        ++line;
    size_t length = strcspn(line, " \t\n:");
    if (length == 0)
        return false;
    size_t kept = length < IFNAMSIZ ? length : IFNAMSIZ;
    memcpy(name, line, kept);
    name[kept] = 0;
    return true;
}

// Lets the kernel drop, before any wake-up, every frame addressed to another
// interface: the frames acceptFrame would reject first. On a segment shared
// by many routers these are most frames (every other router's requests to
// the server), and each would otherwise cost a select and a receive. The
// filter sees the datagram from its UDP header on; the frame's destination
// follows 8 bytes of it and 6 of the frame's source. A frame too short to
// hold the field is dropped as well, being no frame. Without the filter
// nothing changes but the work, so a refusal is ignored.
void keepOnlyFramesFor(int fd, const MacAddress& mac)
{
    constexpr uint32_t destination = 8 + 6;
    uint32_t high = uint32_t(mac[0]) << 24 | uint32_t(mac[1]) << 16 | uint32_t(mac[2]) << 8 | mac[3];
    uint32_t low = uint32_t(mac[4]) << 8 | mac[5];
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, destination),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, high, 0, 2),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, destination + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, low, 3, 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),  // all zero: for anyone
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, destination + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog filter{uint16_t(sizeof program / sizeof program[0]), program};
    setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter);
}

// The interface's own socket; false drops only this interface.
bool prepareSocket(NetInterface& interface, const char* name)
{
    interface.socket = openProtocolSocket(name);
    int fd = interface.socket.get();
    if (fd < 0)
        return false;
    ifreq request = requestFor(name);
    if (ioctl(fd, SIOCGIFFLAGS, &request) < 0)
        return false;
    request.ifr_flags = short(request.ifr_flags | IFF_UP | IFF_RUNNING | IFF_PROMISC);
    if (ioctl(fd, SIOCSIFFLAGS, &request) < 0)
        return false;
    // Without an IPv4 address the interface neither sends nor receives
    // IPv4 broadcasts; 0.0.0.0 is enough.
    ifreq address = requestFor(name);
    if (ioctl(fd, SIOCGIFADDR, &address) < 0) {
        address = requestFor(name);
        auto* in = reinterpret_cast<sockaddr_in*>(&address.ifr_addr);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_ANY);
        if (ioctl(fd, SIOCSIFADDR, &address) < 0)
            return false;
    }
    if (!bindProtocolPort(fd))
        return false;
    keepOnlyFramesFor(fd, interface.mac);
    interface.broadcastDestination = limitedBroadcast();
    return true;
}

} // namespace

FileDescriptor openProtocolSocket(const char* name)
{
    FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    int on = 1;
    ifreq request = requestFor(name);
    socklen_t nameLength = socklen_t(strnlen(request.ifr_name, IFNAMSIZ - 1) + 1);
    if (!socket || setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0 ||
        setsockopt(socket.get(), SOL_SOCKET, SO_BINDTODEVICE, request.ifr_name, nameLength) < 0)
        return FileDescriptor();
    return socket;
}

bool bindProtocolPort(int fd)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(protocolPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    return bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

sockaddr_in limitedBroadcast()
{
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(protocolPort);
    destination.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    return destination;
}

bool readHardwareAddress(int socket, const char* name, MacAddress& mac)
{
    ifreq request = requestFor(name);
    if (ioctl(socket, SIOCGIFHWADDR, &request) < 0)
        return false;
    memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
    return true;
}

InterfaceList scanInterfaces(const char* deviceList)
{
    InterfaceList interfaces;
    FILE* devices = fopen(deviceList, "re");
    if (!devices)
        return interfaces;
    char line[lineBufferSize];
    int lines = 0;
    while (fgets(line, sizeof line, devices))
        ++lines;
    interfaces.reserve(size_t(lines > headingLines ? lines - headingLines : 0));
    FileDescriptor control(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, controlProtocol));
    if (!control) {
        fclose(devices);
        return interfaces;
    }
    rewind(devices);
    for (int skipped = 0; skipped < headingLines && fgets(line, sizeof line, devices); ++skipped) {
    }
    while (fgets(line, sizeof line, devices)) {
        char name[IFNAMSIZ + 1];
        if (!deviceName(line, name))
            continue;
        auto interface = std::make_unique<NetInterface>();
        if (!readHardwareAddress(control.get(), name, interface->mac)) {
            releaseInterfaces(interfaces);
            break;
        }
        if (isZeroMac(interface->mac))
            continue;
        if (prepareSocket(*interface, name))
            interfaces.push_back(std::move(interface));
    }
    fclose(devices);
    return interfaces;
}

void releaseInterfaces(InterfaceList& interfaces)
{
    interfaces.clear();
}

std::string formatMac(const MacAddress& mac)
{
    char text[18];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}
