#pragma once

#include "base/FileDescriptor.h"
#include "network/FrameHeader.h"
#include "tools/install-server/BroadcastFragments.h"

#include <cstdint>
#include <string>

// Sends replies as the protocol wants them, UDP from port 5000 to
// 255.255.255.255:5000 and never with the don't-fragment bit, but inside
// link-layer frames addressed to the one client they are for. Every client
// on a shared segment would otherwise take in every other client's file
// data; with fifty routers on one switch that is fifty times the work for
// each of them. Needs CAP_NET_RAW; without it the server broadcasts.
class UnicastReply {
public:
    // False when the interface's packet socket cannot be had.
    bool open(const std::string& interfaceName);
    bool valid() const { return socket_.valid(); }

    // One UDP datagram, fragmented to the interface's MTU; false when a
    // fragment could not be sent.
    bool send(const MacAddress& client, const uint8_t* datagram, size_t length);

private:
    FileDescriptor socket_;
    int interfaceIndex_ = 0;
    unsigned mtu_ = 1500;
    uint32_t sourceAddress_ = 0;  // host order; 0.0.0.0 when the interface has none
    uint16_t identification_ = 0;
    BroadcastFragments fragments_;
};
