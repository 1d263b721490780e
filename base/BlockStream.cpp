/*
 * Moves bulk bytes between a descriptor and the caller through one block of buffer per stream, and
 * lets requests of a block or more bypass it.
 */
#include "base/BlockStream.h"

#include "base/System.h"

#include <cstring>

ssize_t BlockSource::read(void* buffer, size_t size)
{
    if (size == 0)
        return 0;
    if (start_ == end_) {
        // A read as large as a block goes straight to the caller.
        if (size >= blockSize)
            return sys::readSome(fd_, buffer, size);
        ssize_t n = sys::readSome(fd_, buffer_, blockSize);
        if (n <= 0)
            return n;
        start_ = 0;
        end_ = size_t(n);
    }
    size_t take = end_ - start_ < size ? end_ - start_ : size;
    memcpy(buffer, buffer_ + start_, take);
    start_ += take;
    return ssize_t(take);
}

bool BlockSink::write(const void* data, size_t size)
{
    // Pending bytes go out first, so a large write that bypasses the buffer keeps its place in the
    // order.
    if (used_ + size > blockSize && !flush())
        return false;
    if (size >= blockSize)
        return writeOut(data, size);
    memcpy(buffer_ + used_, data, size);
    used_ += size;
    return true;
}

bool BlockSink::flush()
{
    size_t pending = used_;
    used_ = 0;
    return pending == 0 || writeOut(buffer_, pending);
}

bool BlockSink::writeOut(const void* data, size_t size)
{
    if (!sys::writeAll(fd_, data, size))
        failed_ = true;
    // failed_ is never reset, so after one failure this returns false even when its own bytes went
    // out.
    return !failed_;
}
