/*
 * Plays the server's end over loopback UDP and is at the same time the client's clock. When the
 * client waits, waitReadable drains and records the queued requests, sends the script's replies
 * and then looks once without blocking; virtual time advances only if that look finds nothing.
 * enterPrivateNetwork has to come before any socket is made, because a socket stays in the
 * namespace it was created in.
 */
#include "tests/network/ScriptedPeer.h"

#include "network/Datagram.h"
#include "network/Messages.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in loopbackAddress(const char* address, uint16_t port)
{
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    inet_pton(AF_INET, address, &socketAddress.sin_addr);
    return socketAddress;
}

FileDescriptor boundSocket(const char* address, uint16_t port)
{
    FileDescriptor fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in local = loopbackAddress(address, port);
    // A failed bind gives an invalid descriptor, which callers can test for.
    if (fd && bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) < 0)
        fd.reset();
    return fd;
}

} // namespace

bool enterPrivateNetwork()
{
    // Needs privileges; without them it fails and the fixtures report it.
    if (unshare(CLONE_NEWNET) < 0)
        return false;
    FileDescriptor control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    memcpy(request.ifr_name, "lo", 3);
    if (ioctl(control.get(), SIOCGIFFLAGS, &request) < 0)
        return false;
    // The loopback of a new namespace starts out down, and the other flags are kept.
    request.ifr_flags = short(request.ifr_flags | IFF_UP);
    return ioctl(control.get(), SIOCSIFFLAGS, &request) == 0;
}

std::unique_ptr<NetInterface> loopbackClientInterface(const MacAddress& mac)
{
    auto interface = std::make_unique<NetInterface>();
    interface->mac = mac;
    interface->socket = boundSocket("127.0.0.1", protocolPort);
    interface->broadcastDestination = loopbackAddress("127.0.0.2", protocolPort);
    return interface;
}

ScriptedPeer::ScriptedPeer() : socket_(boundSocket("127.0.0.2", protocolPort)) {}

void ScriptedPeer::send(const std::vector<uint8_t>& datagram, uint16_t fromPort)
{
    sockaddr_in client = loopbackAddress("127.0.0.1", protocolPort);
    // Declared outside the branch so that the extra socket stays open until sendto has used it.
    FileDescriptor other;
    int fd = socket_.get();
    if (fromPort != protocolPort) {
        other = boundSocket("127.0.0.2", fromPort);
        fd = other.get();
    }
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
}

void ScriptedPeer::answerRequests()
{
    Frame request;
    for (;;) {
        // The socket doesn't block, so an empty queue gives -1 and ends the loop.
        ssize_t length = recv(socket_.get(), request.data(), request.size(), 0);
        if (length < 0)
            return;
        requests.emplace_back(request.begin(), request.begin() + length);
        if (script)
            for (const auto& reply : script(request, size_t(length)))
                send(reply);
    }
}

int ScriptedPeer::waitReadable(const int* fds, int count, int64_t micros, bool* ready)
{
    answerRequests();
    int result = systemClock().waitReadable(fds, count, 0, ready);
    // A readable socket or an error leaves the clock alone, and a negative time-out can't turn it
    // back.
    if (result == 0)
        micros_ += micros > 0 ? micros : 0;
    return result;
}

std::vector<uint8_t> frameBytes(const MacAddress& source, const MacAddress& destination, uint16_t sequence,
                                uint16_t acknowledgement, const std::string& payload)
{
    Frame frame{};
    size_t length = composePayload(frame, payload);
    encodeFrameHeader({source, destination, uint16_t(length), sequence, acknowledgement}, frame);
    return std::vector<uint8_t>(frame.begin(), frame.begin() + ptrdiff_t(frameHeaderSize + length));
}
