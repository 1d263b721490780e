#include "tools/install-server/DatagramBatch.h"

#include "base/System.h"
#include "network/NetInterface.h"

DatagramBatch::DatagramBatch() : frames_(capacity) {}

int DatagramBatch::receive(int fd)
{
    for (unsigned i = 0; i < capacity; ++i) {
        parts_[i] = {frames_[i].data(), frames_[i].size()};
        messages_[i].msg_hdr = {};
        messages_[i].msg_hdr.msg_name = &senders_[i];
        messages_[i].msg_hdr.msg_namelen = sizeof senders_[i];
        messages_[i].msg_hdr.msg_iov = &parts_[i];
        messages_[i].msg_hdr.msg_iovlen = 1;
        messages_[i].msg_len = 0;
    }
    return sys::receiveWaitingMessages(fd, messages_, capacity);
}

bool DatagramBatch::fromProtocolPort(unsigned i) const
{
    return senders_[i].sin_port == htons(protocolPort);
}
