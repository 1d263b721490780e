/*
 * Buffers small transfers on a descriptor and sends large ones past the buffer. The sink collects
 * bytes until they overflow or flush() is called; the source serves the range from start_ to end_
 * and refills it only once it is empty. Buffered bytes go ahead of direct ones in both, which
 * keeps the stream in order.
 */
#include "base/SmallBufferStream.h"

#include "base/System.h"

#include <cstring>
#include <unistd.h>

bool SmallBufferSink::write(const void* data, size_t size)
{
    auto* bytes = static_cast<const uint8_t*>(data);
    if (size >= directWriteSize)
        return flush() && sys::writeAll(fd_, bytes, size);
    while (size > 0) {
        // One slot is held back: bufferSize - 1 bytes can wait here, and the next one fills the
        // slot and forces the write.
        size_t room = bufferSize - 1 - used_;
        size_t take = size < room ? size : room;
        memcpy(buffer_ + used_, bytes, take);
        used_ += take;
        bytes += take;
        size -= take;
        if (size > 0) {
            // The byte that overflows the text area goes into the last slot
            // and the whole buffer is written out.
            buffer_[used_++] = *bytes++;
            --size;
            if (!flush())
                return false;
        }
    }
    return true;
}

bool SmallBufferSink::flush()
{
    if (used_ == 0)
        return true;
    size_t pending = used_;
    // Reset before the write, so bytes of a failed flush are not sent again.
    used_ = 0;
    return sys::writeAll(fd_, buffer_, pending);
}

ssize_t SmallBufferSource::takeBuffered(uint8_t* out, size_t size)
{
    size_t take = end_ - start_ < size ? end_ - start_ : size;
    memcpy(out, buffer_ + start_, take);
    start_ += take;
    return ssize_t(take);
}

ssize_t SmallBufferSource::read(void* buffer, size_t size)
{
    auto* out = static_cast<uint8_t*>(buffer);
    if (size == 0)
        return 0;
    // A small read returns what is buffered, even if short, without waiting on the descriptor.
    if (start_ < end_ && size < directReadSize)
        return takeBuffered(out, size);
    if (size >= directReadSize) {
        ssize_t buffered = takeBuffered(out, size);
        if (size_t(buffered) == size)
            return buffered;
        ssize_t n = sys::readSome(fd_, out + buffered, size - size_t(buffered));
        // Bytes already copied are reported in place of the error, so they are not lost.
        if (n < 0)
            return buffered > 0 ? buffered : -1;
        return buffered + n;
    }
    ssize_t n = sys::readSome(fd_, buffer_, readSize);
    if (n <= 0)
        return n;
    start_ = 0;
    end_ = size_t(n);
    return takeBuffered(out, size);
}

bool SmallBufferSource::skipForward(uint64_t size)
{
    size_t buffered = end_ - start_;
    if (size <= buffered) {
        start_ += size_t(size);
        return true;
    }
    // The descriptor already stands past the buffered bytes: with 100 buffered, skipping 300 seeks
    // by 200.
    uint64_t beyond = size - buffered;
    // Where seeking fails, as on a pipe, the buffer is still untouched and the caller can read
    // instead.
    if (beyond > uint64_t(INT64_MAX) || ::lseek(fd_, off_t(beyond), SEEK_CUR) < 0)
        return false;
    start_ = end_ = 0;
    return true;
}
