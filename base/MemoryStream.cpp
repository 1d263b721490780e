/*
 * Copies from, or moves along, a borrowed range of bytes.
 */
#include "base/MemoryStream.h"

#include <cstring>

ssize_t MemorySource::read(void* buffer, size_t size)
{
    size_t take = remaining() < size ? remaining() : size;
    memcpy(buffer, bytes_.data() + position_, take);
    position_ += take;
    return ssize_t(take);
}

bool MemorySource::skipForward(uint64_t size)
{
    // A skip past the end stops at the end and still succeeds.
    position_ += size < remaining() ? size_t(size) : remaining();
    return true;
}
