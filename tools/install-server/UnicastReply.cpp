#include "tools/install-server/UnicastReply.h"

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
    if (ioctl(socket_.get(), SIOCGIFMTU, &asked) == 0 && asked.ifr_mtu >= int(minimumMtu))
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
    if (!encodeBroadcastFragments(sourceAddress_, ++identification_, mtu_, datagram, length, fragments_))
        return false;
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_IP);
    to.sll_ifindex = interfaceIndex_;
    to.sll_halen = ETH_ALEN;
    memcpy(to.sll_addr, client.data(), client.size());
    // All fragments go down in one call.
    iovec parts[BroadcastFragments::maxCount];
    mmsghdr messages[BroadcastFragments::maxCount]{};
    for (size_t i = 0; i < fragments_.count; ++i) {
        parts[i] = {fragments_.packets[i].data(), fragments_.lengths[i]};
        messages[i].msg_hdr.msg_name = &to;
        messages[i].msg_hdr.msg_namelen = sizeof to;
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    return sys::sendMessages(socket_.get(), messages, unsigned(fragments_.count));
}
