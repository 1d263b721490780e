#pragma once

#include "network/FrameHeader.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

// The datagrams waiting on a socket, taken in one call: with many routers
// a wake-up finds many, and with one it saves the call that would only
// find none left.
class DatagramBatch {
public:
    static constexpr unsigned capacity = 32;

    DatagramBatch();

    // Reads what is waiting, at most capacity datagrams; the number, 0 when
    // none was waiting, -1 on failure.
    int receive(int fd);

    const Frame& frame(unsigned i) const { return frames_[i]; }
    size_t length(unsigned i) const { return messages_[i].msg_len; }
    // Longer than a frame: what arrived is only its start.
    bool cut(unsigned i) const { return messages_[i].msg_hdr.msg_flags & MSG_TRUNC; }
    // From the protocol's port, as every router sends.
    bool fromProtocolPort(unsigned i) const;

private:
    std::vector<Frame> frames_;
    mmsghdr messages_[capacity]{};
    iovec parts_[capacity]{};
    sockaddr_in senders_[capacity]{};
};
