/*
 * Converts frame headers between their struct and the bytes of a frame, with numbers in
 * little-endian order, and works out how many bytes of a frame go on the wire.
 */
#include "network/FrameHeader.h"

#include "base/Endian.h"

#include <algorithm>

// Writes the header fields only; the payload already in the frame stays as it is.
void encodeFrameHeader(const FrameHeader& header, Frame& frame)
{
    uint8_t* p = frame.data();
    std::copy(header.source.begin(), header.source.end(), p + frame_field::source);
    std::copy(header.destination.begin(), header.destination.end(), p + frame_field::destination);
    storeLe16(p + frame_field::reserved, 0);
    storeLe16(p + frame_field::length, header.length);
    storeLe16(p + frame_field::sequence, header.sequence);
    storeLe16(p + frame_field::acknowledgement, header.acknowledgement);
}

// The reserved field is not read, and the length is returned as the frame states it, uncapped.
FrameHeader decodeFrameHeader(const Frame& frame)
{
    const uint8_t* p = frame.data();
    FrameHeader header;
    std::copy(p + frame_field::source, p + frame_field::source + 6, header.source.begin());
    std::copy(p + frame_field::destination, p + frame_field::destination + 6, header.destination.begin());
    header.length = loadLe16(p + frame_field::length);
    header.sequence = loadLe16(p + frame_field::sequence);
    header.acknowledgement = loadLe16(p + frame_field::acknowledgement);
    return header;
}

size_t frameDatagramLength(const Frame& frame)
{
    // The stated length is capped, so a field of 65535 cannot give more than the header plus
    // maxPayload.
    return frameHeaderSize + std::min<size_t>(loadLe16(frame.data() + frame_field::length), maxPayload);
}
