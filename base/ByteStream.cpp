/*
 * Builds full-length reads out of short ones, and repeats writes and flushes on two sinks.
 */
#include "base/ByteStream.h"

ssize_t ByteSource::readFull(void* buffer, size_t size)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(bytes + done, size - done);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += size_t(n);
    }
    return ssize_t(done);
}

bool TeeSink::write(const void* data, size_t size)
{
    // Both calls run before the results are combined, so a failing first sink does not keep the
    // bytes from the second.
    bool firstTook = first_.write(data, size);
    bool secondTook = second_.write(data, size);
    return firstTook && secondTook;
}

bool TeeSink::flush()
{
    bool firstFlushed = first_.flush();
    bool secondFlushed = second_.flush();
    return firstFlushed && secondFlushed;
}
