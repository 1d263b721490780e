/*
 * Creates, hands over and releases memory mappings, with a null data_ as the empty state.
 */
#include "base/Mapping.h"

#include <sys/mman.h>

Mapping& Mapping::operator=(Mapping&& other) noexcept
{
    if (this != &other) {
        // The old region must go before data_ and size_, the only record of it, are overwritten.
        unmap();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

Mapping Mapping::mapReadOnly(int fd, size_t size)
{
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // mmap() reports failure as MAP_FAILED, not null, so it is turned into the empty mapping that
    // valid() detects.
    if (p == MAP_FAILED)
        return {};
    return Mapping(static_cast<uint8_t*>(p), size);
}

Mapping Mapping::mapAnonymous(size_t size)
{
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return {};
    return Mapping(static_cast<uint8_t*>(p), size);
}

void Mapping::unmap()
{
    if (data_)
        ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}
