// The unicast sender's IPv4 and UDP encoding, on byte buffers: fragments
// cut at multiples of 8 bytes within the MTU, headers a receiving kernel
// accepts (checksums that verify, the more-fragments flag on all but the
// last), and a reassembly that gives back exactly the datagram.

#include "base/Endian.h"
#include "tools/install-server/BroadcastFragments.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The receiver's check: the one's-complement sum over the data with its
// checksum in place is all ones.
bool sumIsAllOnes(const std::vector<uint8_t>& bytes, uint32_t sum = 0)
{
    for (size_t i = 0; i < bytes.size(); i += 2)
        sum += uint32_t(bytes[i]) << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return sum == 0xFFFF;
}

std::vector<uint8_t> datagramOf(size_t length)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = uint8_t(i * 13 + 5);
    return bytes;
}

} // namespace

TEST(BroadcastFragments, ReassembleToTheDatagramWithHeadersThatVerify)
{
    constexpr uint32_t source = 0x0A000001;  // 10.0.0.1
    struct Case {
        size_t length;
        unsigned mtu;
        std::vector<size_t> packetLengths;
    };
    const Case cases[] = {
        {4096, 1500, {1500, 1500, 1164}},      // a full frame over Ethernet
        {4096, 576, {572, 572, 572, 572, 572, 572, 572, 260}},
        {4096, 9000, {1516, 1516, 1132}},      // never more than 1500 data bytes a fragment
        {20, 1500, {48}},                      // a bare header: one unfragmented packet
        {21, 1500, {49}},                      // odd length: the checksum pads with zero
        {1472, 1500, {1500}},                  // exactly one full packet
        {1473, 1500, {1500, 21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes at MTU " << c.mtu);
        std::vector<uint8_t> datagram = datagramOf(c.length);
        BroadcastFragments out;
        ASSERT_TRUE(encodeBroadcastFragments(source, 0x1234, c.mtu, datagram.data(), datagram.size(), out));
        ASSERT_EQ(out.count, c.packetLengths.size());
        std::vector<uint8_t> reassembled;
        for (size_t i = 0; i < out.count; ++i) {
            const uint8_t* packet = out.packets[i].data();
            ASSERT_EQ(out.lengths[i], c.packetLengths[i]);
            EXPECT_LE(out.lengths[i], c.mtu);
            EXPECT_EQ(packet[0], 0x45);
            EXPECT_EQ(loadBe16(packet + 2), out.lengths[i]);
            EXPECT_EQ(loadBe16(packet + 4), 0x1234);
            uint16_t fragment = loadBe16(packet + 6);
            EXPECT_EQ(fragment & 0x4000, 0) << "don't-fragment bit";
            EXPECT_EQ(bool(fragment & 0x2000), i + 1 < out.count) << "more-fragments flag";
            EXPECT_EQ(size_t(fragment & 0x1FFF) * 8, reassembled.size());
            EXPECT_EQ(packet[8], 64);
            EXPECT_EQ(packet[9], 17);
            EXPECT_EQ(loadBe32(packet + 12), source);
            EXPECT_EQ(loadBe32(packet + 16), 0xFFFFFFFFu);
            EXPECT_TRUE(sumIsAllOnes(std::vector<uint8_t>(packet, packet + 20)));
            reassembled.insert(reassembled.end(), packet + 20, packet + out.lengths[i]);
        }
        ASSERT_EQ(reassembled.size(), 8 + c.length);
        EXPECT_EQ(loadBe16(reassembled.data()), 5000);
        EXPECT_EQ(loadBe16(reassembled.data() + 2), 5000);
        EXPECT_EQ(loadBe16(reassembled.data() + 4), 8 + c.length);
        EXPECT_NE(loadBe16(reassembled.data() + 6), 0) << "zero would mean no checksum";
        uint32_t pseudo = (source >> 16) + (source & 0xFFFF) + 0xFFFF + 0xFFFF + 17 + uint32_t(8 + c.length);
        EXPECT_TRUE(sumIsAllOnes(reassembled, pseudo));
        EXPECT_EQ(std::vector<uint8_t>(reassembled.begin() + 8, reassembled.end()), datagram);
    }
}

TEST(BroadcastFragments, RefusesMoreThanAFrameAndLinksBelowTheIpv4Minimum)
{
    std::vector<uint8_t> datagram = datagramOf(4097);
    BroadcastFragments out;
    EXPECT_FALSE(encodeBroadcastFragments(0, 1, 1500, datagram.data(), 4097, out));
    EXPECT_FALSE(encodeBroadcastFragments(0, 1, 575, datagram.data(), 100, out));
    EXPECT_EQ(out.count, 0u);
    EXPECT_TRUE(encodeBroadcastFragments(0, 1, 576, datagram.data(), 4096, out));
}
