#include "network/InstallLink.h"

#include "network/Datagram.h"
#include "network/Messages.h"

#include <cerrno>
#include <memory>
#include <vector>

namespace {

constexpr unsigned broadcastsPerScan = 60;
constexpr int64_t replyBudgetMicros = 1000000;

} // namespace

bool broadcastFrame(InstallLink& link, Frame& frame, size_t payloadLength)
{
    // Interfaces whose driver arrived late, or whose link came up late, join
    // the search this way.
    if (link.broadcasts++ == broadcastsPerScan - 1) {
        // The old sockets must be closed before the scan: they still hold the protocol port on
        // their devices, so new ones could not be bound beside them.
        releaseInterfaces(link.interfaces);
        link.interfaces = scanInterfaces();
        link.broadcasts = 0;
    }
    link.waitBudget = replyBudgetMicros;
    link.selected = -1;
    link.state = PeerState{};
    for (auto& interface : link.interfaces) {
        link.state.ownMac = interface->mac;
        fillHeader(link.state, frame, payloadLength);
        // fillHeader has just counted this frame; without the reset the second interface would
        // send sequence 2 instead of 1.
        link.state.sent = 0;
        link.state.received = 0;
        if (sendDatagram(*interface, frame.data(), frameHeaderSize + payloadLength) < 0)
            return false;
    }
    return true;
}

bool waitForReply(InstallLink& link, Frame& frame, std::string_view tag)
{
    std::vector<int> sockets;
    for (auto& interface : link.interfaces)
        sockets.push_back(interface->socket.get());
    std::unique_ptr<bool[]> ready = std::make_unique<bool[]>(sockets.size());
    for (;;) {
        if (link.waitBudget <= 0)
            return false;
        int64_t started = link.clock.now();
        int result = link.clock.waitReadable(sockets.data(), int(sockets.size()), link.waitBudget, ready.get());
        link.waitBudget -= link.clock.now() - started;
        if (result <= 0)
            return false;
        for (size_t index = 0; index < link.interfaces.size(); ++index) {
            if (!ready[index])
                continue;
            NetInterface& interface = *link.interfaces[index];
            for (;;) {
                link.state.sent = 0;
                link.state.received = 0;
                ssize_t length = receiveDatagram(interface, frame);
                link.state.peerMac = MacAddress{};
                link.state.ownMac = interface.mac;
                if (length < 0 && errno != EPROTO)
                    break;
                if (acceptFrame(link.state, frame, length)) {
                    FrameHeader header = decodeFrameHeader(frame);
                    if (!isZeroMac(header.destination) && header.length != 0 && payloadBeginsWith(frame, tag)) {
                        link.selected = int(index);
                        link.state.peerMac = header.source;
                        return true;
                    }
                }
            }
        }
    }
}

ssize_t exchange(LinkClock& clock, NetInterface& interface, PeerState& state, const Frame& request, Frame& reply,
                 int64_t timeoutMicros, int tries)
{
    size_t length = frameDatagramLength(request);
    int socket = interface.socket.get();
    for (int attempt = 0; attempt < tries; ++attempt) {
        // Each try repeats the same sequence number, and state.sent stays unchanged.
        if (sendDatagram(interface, request.data(), length) != ssize_t(length))
            return -1;
        int64_t deadline = clock.now() + timeoutMicros;
        do {
            bool readable = false;
            int result = clock.waitReadable(&socket, 1, deadline - clock.now(), &readable);
            ssize_t received = result > 0 && readable ? receiveDatagram(interface, reply) : -1;
            // A refused frame does not end the try; waiting goes on until the deadline.
            if (acceptFrame(state, reply, received))
                return received;
        } while (clock.now() < deadline);
    }
    return -1;
}

void startTransfer(InstallLink& link)
{
    // Needs a selected interface, so waitForReply must have succeeded since the last broadcast.
    link.transfer = std::make_unique<FileTransfer>(link.clock, link.selectedInterface(), link.state);
}
