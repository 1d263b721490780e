#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// A hardware address: the identity of a client or server interface.
using MacAddress = std::array<uint8_t, 6>;

// One datagram of the installation protocol: the 20-byte header, then the
// payload. Nothing larger than this buffer is ever received.
inline constexpr size_t frameSize = 4096;
inline constexpr size_t frameHeaderSize = 20;
inline constexpr size_t maxPayload = frameSize - frameHeaderSize;
using Frame = std::array<uint8_t, frameSize>;

// The header as it travels, every number unsigned little-endian:
//   0  source           6 bytes  sending interface
//   6  destination      6 bytes  receiving interface, all zero for anyone
//  12  reserved         2 bytes  zero when sent, ignored when received
//  14  length           2 bytes  payload bytes after the header
//  16  sequence         2 bytes  the sender's number for this frame
//  18  acknowledgement  2 bytes  the last sequence the sender accepted
struct FrameHeader {
    MacAddress source{};
    MacAddress destination{};
    uint16_t length = 0;
    uint16_t sequence = 0;
    uint16_t acknowledgement = 0;
};

namespace frame_field {
inline constexpr size_t source = 0;
inline constexpr size_t destination = 6;
inline constexpr size_t reserved = 12;
inline constexpr size_t length = 14;
inline constexpr size_t sequence = 16;
inline constexpr size_t acknowledgement = 18;
} // namespace frame_field
static_assert(frame_field::acknowledgement + 2 == frameHeaderSize);

void encodeFrameHeader(const FrameHeader& header, Frame& frame);
FrameHeader decodeFrameHeader(const Frame& frame);

inline uint8_t* framePayload(Frame& frame) { return frame.data() + frameHeaderSize; }
inline const uint8_t* framePayload(const Frame& frame) { return frame.data() + frameHeaderSize; }

// The datagram length of a composed frame: header plus the length it names.
size_t frameDatagramLength(const Frame& frame);

inline bool isZeroMac(const MacAddress& mac)
{
    for (uint8_t byte : mac)
        if (byte != 0)
            return false;
    return true;
}
