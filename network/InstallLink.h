#pragma once

#include "network/FileTransfer.h"
#include "network/LinkClock.h"
#include "network/NetInterface.h"
#include "network/PeerState.h"

#include <memory>
#include <string_view>

// The client's protocol object for a whole network installation: the
// interfaces, the server it is bound to and the current file.
struct InstallLink {
    explicit InstallLink(LinkClock& linkClock = systemClock()) : clock(linkClock) {}

    InterfaceList interfaces;
    int selected = -1;                       // the interface the server answered on
    PeerState state;
    std::unique_ptr<FileTransfer> transfer;
    unsigned broadcasts = 0;                 // since the interface list was last rebuilt
    int64_t waitBudget = 0;                  // microseconds left for the waits after a broadcast
    LinkClock& clock;

    NetInterface& selectedInterface() { return *interfaces[size_t(selected)]; }
};

// Sends the frame's payload from every interface to anyone, starting a new
// exchange; every 60th broadcast rebuilds the interface list first. False
// when a send failed.
bool broadcastFrame(InstallLink& link, Frame& frame, size_t payloadLength);

// Waits, within one second after the last broadcast, for a server's first
// frame of the exchange that names one of the interfaces and begins with
// the tag; true with the reply in the frame and the link bound to its sender.
[[nodiscard]] bool waitForReply(InstallLink& link, Frame& frame, std::string_view tag);

// Sends the request and waits for the next frame of the exchange, again
// with the same bytes after each time-out; the reply's datagram length, or
// -1 after the last try or a failed send.
[[nodiscard]] ssize_t exchange(LinkClock& clock, NetInterface& interface, PeerState& state, const Frame& request, Frame& reply,
                 int64_t timeoutMicros, int tries);

// Broadcasts discoveries until a server offers an installation and accepts
// the client's answer; then the link is bound to that server and holds a
// new transfer. Gives whether the server offered to keep the configuration.
bool discoverServer(InstallLink& link, std::string_view line2, std::string_view line3, std::string_view label);

// A new transfer for the link's bound server.
void startTransfer(InstallLink& link);
