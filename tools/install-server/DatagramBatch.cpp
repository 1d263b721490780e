#include "tools/install-server/DatagramBatch.h"

#include "base/System.h"

DatagramBatch::DatagramBatch() : slots_(std::make_unique<Slots>())
{
    for (unsigned i = 0; i < capacity; ++i)
        slots_->parts[i] = {slots_->frames[i].data(), slots_->frames[i].size()};
}

int DatagramBatch::receive(int fd)
{
    // The kernel writes the lengths and flags back into the headers, so
    // they are set up again for every call.
    for (unsigned i = 0; i < capacity; ++i) {
        msghdr& header = slots_->messages[i].msg_hdr;
        header = {};
        header.msg_name = &slots_->senders[i];
        header.msg_namelen = sizeof slots_->senders[i];
        header.msg_iov = &slots_->parts[i];
        header.msg_iovlen = 1;
        slots_->messages[i].msg_len = 0;
    }
    return sys::receiveMessages(fd, slots_->messages.data(), capacity);
}
