#pragma once

#include "network/FrameHeader.h"

#include <sys/types.h>

// The sequence state of one exchange with the server. The counters are 32
// bits wide but travel as their low 16 bits; a received sequence is compared
// with the full counter plus one, so the 65,536th server frame of an
// exchange is never accepted.
struct PeerState {
    uint32_t sent = 0;       // the last new frame composed
    uint32_t received = 0;   // the last frame accepted
    MacAddress ownMac{};     // the interface in use
    MacAddress peerMac{};    // the server; all zero while none is bound
};

// Composes the header of a new outgoing frame with the given payload length.
void fillHeader(PeerState& state, Frame& frame, size_t payloadLength);

// True when the received datagram of the given length (negative when none
// arrived) is the next frame of the exchange; then it is counted as received.
// The payload is not looked at.
[[nodiscard]] bool acceptFrame(PeerState& state, Frame& frame, ssize_t datagramLength);
