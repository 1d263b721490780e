#pragma once

#include "network/FrameHeader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Fuzz input as a received frame: the bytes are its payload (as many as a
// frame holds), the header names their length.
inline Frame payloadFrame(const uint8_t* data, size_t size)
{
    Frame frame{};
    size_t length = size < maxPayload ? size : maxPayload;
    memcpy(framePayload(frame), data, length);
    FrameHeader header;
    header.length = uint16_t(length);
    encodeFrameHeader(header, frame);
    return frame;
}
