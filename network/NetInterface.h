#pragma once

#include "base/FileDescriptor.h"
#include "network/FrameHeader.h"

#include <memory>
#include <netinet/in.h>
#include <string>
#include <vector>

// The protocol's UDP port, on both sides.
inline constexpr uint16_t protocolPort = 5000;

// One usable network interface with its own UDP socket. Whom a datagram is
// for is decided by the hardware addresses inside it, never by IP addresses,
// so every send goes to the limited broadcast address.
struct NetInterface {
    MacAddress mac{};
    FileDescriptor socket;
    sockaddr_in broadcastDestination{};
    sockaddr_in lastSender{};
};

// In the order of the kernel's device list; the protocol remembers the
// interface a server answered on by its index here.
using InterfaceList = std::vector<std::unique_ptr<NetInterface>>;

// Every interface of the device list with a hardware address, brought up,
// promiscuous and given 0.0.0.0 when it has no IPv4 address, each with a
// non-blocking broadcast socket tied to it and bound to port 5000. Empty
// when none is usable or the scan failed.
InterfaceList scanInterfaces(const char* deviceList = "/proc/net/dev");

// Closes every socket and frees every record.
void releaseInterfaces(InterfaceList& interfaces);

// A protocol socket on the named interface, as both sides open it: UDP,
// non-blocking, free to broadcast and tied to the interface, but not yet
// bound, so that each side can set what it needs first. Invalid, with errno
// set, when a step fails.
FileDescriptor openProtocolSocket(const char* name);

// Binds the socket to port 5000 on every address. Because the device
// binding came first, every interface's socket can take the same port.
bool bindProtocolPort(int fd);

// The hardware address of the named interface, asked on any IPv4 socket.
bool readHardwareAddress(int socket, const char* name, MacAddress& mac);

// 255.255.255.255, port 5000.
sockaddr_in limitedBroadcast();

// "02:00:00:1A:2B:3C".
std::string formatMac(const MacAddress& mac);
