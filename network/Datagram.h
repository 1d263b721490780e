#pragma once

#include "network/FrameHeader.h"
#include "network/NetInterface.h"

#include <sys/types.h>

// Sends length bytes in one datagram to the interface's broadcast
// destination; the count sent or a negative value.
ssize_t sendDatagram(NetInterface& interface, const uint8_t* bytes, size_t length);

// Reads one waiting datagram (at most a frame's worth; longer ones are cut)
// and stores its sender. -1 when none is waiting (errno EAGAIN), when the
// call fails, and when the sender's port is not the protocol's (errno
// EPROTO): such a datagram is consumed.
[[nodiscard]] ssize_t receiveDatagram(NetInterface& interface, Frame& buffer);
