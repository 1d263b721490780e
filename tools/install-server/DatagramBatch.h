#pragma once

#include "network/FrameHeader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>

// The datagrams waiting on one socket, taken in one call: one frame buffer
// each, the sender's address, and whether the datagram was longer than a
// frame (it is cut there, as every receive of the protocol cuts it).
class DatagramBatch {
public:
    // The most datagrams one socket's turn takes, so that a busy interface
    // never starves another.
    static constexpr unsigned capacity = 32;

    DatagramBatch();

    // Takes what waits on the socket, at most capacity datagrams, never
    // waiting; the count, or -1 when none was waiting or the call failed.
    [[nodiscard]] int receive(int fd);

    const Frame& frame(unsigned index) const { return slots_->frames[index]; }
    size_t length(unsigned index) const { return slots_->messages[index].msg_len; }
    bool cut(unsigned index) const { return (slots_->messages[index].msg_hdr.msg_flags & MSG_TRUNC) != 0; }
    // In network byte order, as a socket address keeps it.
    uint16_t senderPort(unsigned index) const { return slots_->senders[index].sin_port; }

private:
    struct Slots {
        std::array<Frame, capacity> frames;
        std::array<sockaddr_in, capacity> senders;
        std::array<iovec, capacity> parts;
        std::array<mmsghdr, capacity> messages;
    };
    std::unique_ptr<Slots> slots_;  // 128 KiB: kept off the stack
};
