/*
 * Builds the IPv4 packets of one broadcast UDP datagram by hand. The UDP header and data are first
 * put together and given their checksum as a whole, then cut into fragments that each get an IP
 * header with a checksum of its own.
 */
#include "tools/install-server/BroadcastFragments.h"

#include "base/Endian.h"
#include "network/NetInterface.h"

#include <algorithm>
#include <cstring>
#include <netinet/in.h>

namespace {

constexpr uint8_t versionFourFiveWords = 0x45;
constexpr uint8_t timeToLive = 64;

// The UDP checksum covers a pseudo-header of both addresses, the protocol
// and the UDP length before the header and data.
uint32_t pseudoHeaderSum(uint32_t source, uint32_t destination, uint16_t udpLength)
{
    // The addresses are added as 16-bit halves, to match the words that internetChecksum goes on
    // to add to this sum.
    return (source >> 16) + (source & 0xFFFF) + (destination >> 16) + (destination & 0xFFFF) + udpProtocol + udpLength;
}

} // namespace

uint16_t internetChecksum(const uint8_t* bytes, size_t length, uint32_t sum)
{
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += loadBe16(bytes + i);
    if (length % 2)
        sum += uint32_t(bytes[length - 1]) << 8;
    // Carries above 16 bits are added back at the low end until none is left: 0x1FFFE becomes
    // 0xFFFE + 1 = 0xFFFF.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

bool encodeBroadcastFragments(uint32_t sourceAddress, uint16_t identification, unsigned mtu, const uint8_t* datagram,
                              size_t length, BroadcastFragments& out)
{
    out.count = 0;
    // The number of packets in out is worked out from the minimum MTU, so a smaller one could need
    // more than there are.
    if (length > frameSize || mtu < minimumMtu)
        return false;
    // The UDP header and data form one IP payload, cut into fragments.
    uint8_t udp[udpHeaderSize + frameSize];
    const uint16_t udpLength = uint16_t(udpHeaderSize + length);
    const uint32_t destination = INADDR_BROADCAST;
    storeBe16(udp + udp_field::sourcePort, protocolPort);
    storeBe16(udp + udp_field::destinationPort, protocolPort);
    storeBe16(udp + udp_field::length, udpLength);
    // The checksum field counts as zero while the sum over it is taken; the IP header below
    // follows the same rule.
    storeBe16(udp + udp_field::checksum, 0);
    memcpy(udp + udpHeaderSize, datagram, length);
    uint16_t checksum = internetChecksum(udp, udpLength, pseudoHeaderSum(sourceAddress, destination, udpLength));
    // A sum of zero travels as all ones: zero means "no checksum" in UDP.
    storeBe16(udp + udp_field::checksum, checksum == 0 ? 0xFFFF : checksum);

    // Fragment offsets count 8-byte units, so the data per packet is rounded down: an MTU of 576
    // leaves 556 bytes, of which 552 are used. The upper limit keeps a part within its packet
    // buffer when the MTU is larger.
    const size_t step = (std::min<size_t>(mtu, ipv4HeaderSize + maxFragmentData) - ipv4HeaderSize) / 8 * 8;
    for (size_t offset = 0; offset < udpLength; offset += step) {
        size_t part = std::min(step, udpLength - offset);
        uint8_t* packet = out.packets[out.count].data();
        packet[ipv4_field::versionAndLength] = versionFourFiveWords;
        packet[ipv4_field::typeOfService] = 0;
        storeBe16(packet + ipv4_field::totalLength, uint16_t(ipv4HeaderSize + part));
        // Every fragment carries the same identification, by which the receiver puts them together
        // again.
        storeBe16(packet + ipv4_field::identification, identification);
        // With a step of 1480 the second fragment has offset 185. Every fragment but the last has
        // the more-fragments flag set.
        storeBe16(packet + ipv4_field::fragment, uint16_t(offset / 8) | (offset + part < udpLength ? moreFragments : 0));
        packet[ipv4_field::timeToLive] = timeToLive;
        packet[ipv4_field::protocol] = udpProtocol;
        storeBe16(packet + ipv4_field::checksum, 0);
        storeBe32(packet + ipv4_field::source, sourceAddress);
        storeBe32(packet + ipv4_field::destination, destination);
        storeBe16(packet + ipv4_field::checksum, internetChecksum(packet, ipv4HeaderSize));
        memcpy(packet + ipv4HeaderSize, udp + offset, part);
        out.lengths[out.count++] = ipv4HeaderSize + part;
    }
    return true;
}
