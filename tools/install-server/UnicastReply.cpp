#include "tools/install-server/UnicastReply.h"

#include "base/Endian.h"
#include "base/System.h"
#include "network/NetInterface.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// IPv4 header without options, and the UDP header, in network byte order.
constexpr size_t ipHeaderSize = 20;
constexpr size_t udpHeaderSize = 8;
constexpr uint16_t moreFragments = 0x2000;
constexpr uint8_t timeToLive = 64;
constexpr uint8_t udpProtocol = 17;

uint32_t sumWords(const uint8_t* bytes, size_t length, uint32_t sum = 0)
{
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += loadBe16(bytes + i);
    if (length % 2)
        sum += uint32_t(bytes[length - 1]) << 8;
    return sum;
}

uint16_t foldChecksum(uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

} // namespace

bool UnicastReply::open(const std::string& interfaceName)
{
    socket_.reset(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP)));
    if (!socket_)
        return false;
    ifreq request{};
    memcpy(request.ifr_name, interfaceName.c_str(), std::min(interfaceName.size(), size_t(IFNAMSIZ - 1)));
    ifreq asked = request;
    if (ioctl(socket_.get(), SIOCGIFINDEX, &asked) < 0) {
        socket_.reset();
        return false;
    }
    interfaceIndex_ = asked.ifr_ifindex;
    asked = request;
    if (ioctl(socket_.get(), SIOCGIFMTU, &asked) == 0 && asked.ifr_mtu >= 576)
        mtu_ = unsigned(asked.ifr_mtu);
    FileDescriptor inet(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    asked = request;
    if (inet && ioctl(inet.get(), SIOCGIFADDR, &asked) == 0)
        sourceAddress_ = ntohl(reinterpret_cast<sockaddr_in*>(&asked.ifr_addr)->sin_addr.s_addr);
    // Nothing is ever received here.
    sockaddr_ll none{};
    none.sll_family = AF_PACKET;
    none.sll_protocol = 0;
    none.sll_ifindex = interfaceIndex_;
    bind(socket_.get(), reinterpret_cast<sockaddr*>(&none), sizeof none);
    return true;
}

bool UnicastReply::send(const MacAddress& client, const uint8_t* datagram, size_t length)
{
    // The UDP header and data as one IP payload, to be cut into fragments
    // whose offsets are multiples of 8 bytes.
    uint8_t udp[udpHeaderSize + 4096];
    length = std::min(length, sizeof udp - udpHeaderSize);
    uint16_t udpLength = uint16_t(udpHeaderSize + length);
    storeBe16(udp, protocolPort);
    storeBe16(udp + 2, protocolPort);
    storeBe16(udp + 4, udpLength);
    storeBe16(udp + 6, 0);
    memcpy(udp + udpHeaderSize, datagram, length);
    const uint32_t destination = INADDR_BROADCAST;
    uint32_t pseudo = (sourceAddress_ >> 16) + (sourceAddress_ & 0xFFFF) + (destination >> 16) + (destination & 0xFFFF) +
                      udpProtocol + udpLength;
    uint16_t checksum = foldChecksum(sumWords(udp, udpLength, pseudo));
    storeBe16(udp + 6, checksum == 0 ? 0xFFFF : checksum);

    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_IP);
    to.sll_ifindex = interfaceIndex_;
    to.sll_halen = ETH_ALEN;
    memcpy(to.sll_addr, client.data(), client.size());

    // All fragments go down in one call.
    constexpr size_t maxFragments = 16;
    uint8_t packets[maxFragments][ipHeaderSize + 1500];
    iovec parts[maxFragments];
    mmsghdr messages[maxFragments]{};
    size_t step = (std::min<size_t>(mtu_, ipHeaderSize + 1500) - ipHeaderSize) / 8 * 8;
    uint16_t identification = ++identification_;
    size_t count = 0;
    for (size_t offset = 0; offset < udpLength && count < maxFragments; offset += step, ++count) {
        size_t part = std::min(step, udpLength - offset);
        uint8_t* packet = packets[count];
        packet[0] = 0x45;
        packet[1] = 0;
        storeBe16(packet + 2, uint16_t(ipHeaderSize + part));
        storeBe16(packet + 4, identification);
        storeBe16(packet + 6, uint16_t(offset / 8) | (offset + part < udpLength ? moreFragments : 0));
        packet[8] = timeToLive;
        packet[9] = udpProtocol;
        storeBe16(packet + 10, 0);
        storeBe32(packet + 12, sourceAddress_);
        storeBe32(packet + 16, destination);
        storeBe16(packet + 10, foldChecksum(sumWords(packet, ipHeaderSize)));
        memcpy(packet + ipHeaderSize, udp + offset, part);
        parts[count] = {packet, ipHeaderSize + part};
        messages[count].msg_hdr.msg_name = &to;
        messages[count].msg_hdr.msg_namelen = sizeof to;
        messages[count].msg_hdr.msg_iov = &parts[count];
        messages[count].msg_hdr.msg_iovlen = 1;
    }
    return sys::sendMessages(socket_.get(), messages, unsigned(count));
}
