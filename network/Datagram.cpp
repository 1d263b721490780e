/*
 * Moves single datagrams through an interface's socket, sending to its broadcast destination and
 * recording who sent each one received.
 */
#include "network/Datagram.h"

#include "base/System.h"

#include <cerrno>

ssize_t sendDatagram(NetInterface& interface, const uint8_t* bytes, size_t length)
{
    return sys::sendTo(interface.socket.get(), bytes, length, reinterpret_cast<const sockaddr*>(&interface.broadcastDestination),
                       sizeof interface.broadcastDestination);
}

ssize_t receiveDatagram(NetInterface& interface, Frame& buffer)
{
    socklen_t senderLength = sizeof interface.lastSender;
    ssize_t length = sys::receiveFrom(interface.socket.get(), buffer.data(), buffer.size(), 0,
                                      reinterpret_cast<sockaddr*>(&interface.lastSender), &senderLength);
    // Both ports are in network byte order, so they compare without conversion. lastSender has
    // already been overwritten when a datagram is refused here.
    if (length >= 0 && interface.lastSender.sin_port != interface.broadcastDestination.sin_port) {
        errno = EPROTO;
        return -1;
    }
    return length;
}
