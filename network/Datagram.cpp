/*
 * Sends and receives single datagrams on an interface's socket, repeating calls that a signal
 * interrupts.
 */
#include "network/Datagram.h"

#include <cerrno>
#include <sys/socket.h>

ssize_t sendDatagram(NetInterface& interface, const uint8_t* bytes, size_t length)
{
    ssize_t sent;
    do
        sent = sendto(interface.socket.get(), bytes, length, 0, reinterpret_cast<const sockaddr*>(&interface.broadcastDestination),
                      sizeof interface.broadcastDestination);
    while (sent < 0 && errno == EINTR);
    return sent;
}

ssize_t receiveDatagram(NetInterface& interface, Frame& buffer)
{
    ssize_t length;
    do {
        // recvfrom overwrites this with the address's real size, so it is set again for each try.
        socklen_t senderLength = sizeof interface.lastSender;
        length = recvfrom(interface.socket.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&interface.lastSender),
                          &senderLength);
    } while (length < 0 && errno == EINTR);
    // lastSender has already been replaced by now, even though the datagram is refused.
    if (length >= 0 && interface.lastSender.sin_port != interface.broadcastDestination.sin_port) {
        errno = EPROTO;
        return -1;
    }
    return length;
}
