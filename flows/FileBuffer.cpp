/*
 * Loads a file into one heap block, then serves it as a byte source by moving a position up to its
 * size.
 */
#include "flows/FileBuffer.h"

#include "base/FileDescriptor.h"
#include "base/System.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

ssize_t FileBuffer::read(void* buffer, size_t size)
{
    size_t left = size_ - position_;
    size_t take = size < left ? size : left;
    // An empty buffer has no block, so memcpy must not see its null pointer.
    if (take)
        memcpy(buffer, data_.get() + position_, take);
    position_ += uint32_t(take);
    return ssize_t(take);
}

void FileBuffer::release()
{
    data_.reset();
    size_ = 0;
    position_ = 0;
}

bool readWholeFile(FileBuffer& buffer, const char* path)
{
    buffer.release();
    FileDescriptor file = FileDescriptor::open(path, O_RDONLY);
    struct stat status {};
    if (!file || fstat(file.get(), &status) != 0)
        return false;
    // The size field holds 32 bits; a larger file cannot be a package.
    if (uint64_t(status.st_size) > UINT32_MAX)
        return false;
    uint32_t size = uint32_t(status.st_size);
    // malloc(0) may return null, which the check below would take for a failure.
    if (size == 0)
        return true;
    std::unique_ptr<uint8_t[], FileBuffer::Free> block(static_cast<uint8_t*>(malloc(size)));
    if (!block || sys::readFull(file.get(), block.get(), size) != ssize_t(size))
        return false;
    // Set only after a full read, so a failed one leaves the buffer empty.
    buffer.size_ = size;
    buffer.data_ = std::move(block);
    return true;
}
