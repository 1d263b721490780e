/*
 * Keeps the numbering of one exchange: fillHeader numbers outgoing frames and acknowledges the
 * last accepted one, and acceptFrame admits only the next frame from the right sender.
 */
#include "network/PeerState.h"

#include <algorithm>

void fillHeader(PeerState& state, Frame& frame, size_t payloadLength)
{
    FrameHeader header;
    header.length = uint16_t(payloadLength);
    header.acknowledgement = uint16_t(state.received);
    state.sent += 1;
    header.sequence = uint16_t(state.sent);
    header.source = state.ownMac;
    header.destination = state.peerMac;
    encodeFrameHeader(header, frame);
}

bool acceptFrame(PeerState& state, Frame& frame, ssize_t datagramLength)
{
    if (datagramLength < ssize_t(frameHeaderSize)) {
        // Clears the header so that no earlier frame's fields can be read from the buffer.
        std::fill(frame.begin(), frame.begin() + frameHeaderSize, 0);
        return false;
    }
    FrameHeader header = decodeFrameHeader(frame);
    if (size_t(datagramLength) - frameHeaderSize != header.length)
        return false;
    if (header.source == state.ownMac)
        return false;
    // A frame for anyone passes only while no peer is bound.
    if (isZeroMac(header.destination) ? !isZeroMac(state.peerMac) : header.destination != state.ownMac)
        return false;
    if (!isZeroMac(state.peerMac) && header.source != state.peerMac)
        return false;
    if (header.acknowledgement > state.sent)
        return false;
    if (uint64_t(header.sequence) != uint64_t(state.received) + 1)
        return false;
    // Reached only after every check, so a refused frame leaves the state unchanged.
    state.received += 1;
    return true;
}
