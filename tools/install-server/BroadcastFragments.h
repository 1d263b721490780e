#pragma once

#include "network/FrameHeader.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The IPv4 header without options and the UDP header as they travel, every
// number big-endian.
namespace ipv4_field {
inline constexpr size_t versionAndLength = 0;  // 0x45: version 4, five 32-bit words
inline constexpr size_t typeOfService = 1;
inline constexpr size_t totalLength = 2;
inline constexpr size_t identification = 4;
inline constexpr size_t fragment = 6;          // the more-fragments flag and the offset in 8-byte units
inline constexpr size_t timeToLive = 8;
inline constexpr size_t protocol = 9;
inline constexpr size_t checksum = 10;
inline constexpr size_t source = 12;
inline constexpr size_t destination = 16;
} // namespace ipv4_field
inline constexpr size_t ipv4HeaderSize = 20;
static_assert(ipv4_field::destination + 4 == ipv4HeaderSize);

namespace udp_field {
inline constexpr size_t sourcePort = 0;
inline constexpr size_t destinationPort = 2;
inline constexpr size_t length = 4;
inline constexpr size_t checksum = 6;
} // namespace udp_field
inline constexpr size_t udpHeaderSize = 8;
static_assert(udp_field::checksum + 2 == udpHeaderSize);

inline constexpr uint16_t moreFragments = 0x2000;
inline constexpr uint8_t udpProtocol = 17;

// The smallest MTU every IPv4 link carries, and the most one fragment of
// ours carries after its header.
inline constexpr unsigned minimumMtu = 576;
inline constexpr size_t maxFragmentData = 1500;

// One protocol datagram as IPv4 packets ready for a link-layer send.
struct BroadcastFragments {
    static constexpr size_t minimumStep = (minimumMtu - ipv4HeaderSize) / 8 * 8;
    static constexpr size_t maxCount = (udpHeaderSize + frameSize + minimumStep - 1) / minimumStep;

    std::array<std::array<uint8_t, ipv4HeaderSize + maxFragmentData>, maxCount> packets{};
    std::array<size_t, maxCount> lengths{};
    size_t count = 0;
};

// Encodes one datagram of the protocol, UDP from port 5000 to
// 255.255.255.255:5000 from the given source address (0.0.0.0 when the
// interface has none; host order), as IPv4 packets of at most mtu bytes
// cut at multiples of 8 bytes, never with the don't-fragment bit. False
// when the datagram is larger than a frame or the MTU smaller than every
// IPv4 link allows.
bool encodeBroadcastFragments(uint32_t sourceAddress, uint16_t identification, unsigned mtu, const uint8_t* datagram,
                              size_t length, BroadcastFragments& out);

// The one's-complement sum of the 16-bit words, folded and inverted as the
// IPv4 and UDP checksums are (odd lengths padded with a zero byte).
uint16_t internetChecksum(const uint8_t* bytes, size_t length, uint32_t sum = 0);
