#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

// Owns one mmap(2) region and unmaps it when it goes.
class Mapping {
public:
    Mapping() = default;
    Mapping(Mapping&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    Mapping& operator=(Mapping&& other) noexcept;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { unmap(); }

    // Maps size bytes of fd from offset 0 for reading; an empty mapping on failure (errno set).
    static Mapping mapReadOnly(int fd, size_t size);
    // Private anonymous memory of size bytes, zero-filled.
    static Mapping mapAnonymous(size_t size);

    bool valid() const { return data_ != nullptr; }
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    Mapping(uint8_t* data, size_t size) : data_(data), size_(size) {}
    void unmap();

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
