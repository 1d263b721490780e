#pragma once

#include "base/ByteStream.h"

#include <cstdint>

// The console's small output buffer (also behind the record files), to a
// descriptor it does not own. The buffer holds 255 bytes of text plus one for
// the byte that overflows them; a write of fewer than 128 bytes is copied
// into it, a larger one writes the buffer out and then goes straight to the
// descriptor.
class SmallBufferSink : public ByteSink {
public:
    static constexpr size_t bufferSize = 256;
    static constexpr size_t directWriteSize = 128;

    explicit SmallBufferSink(int fd) : fd_(fd) {}
    ~SmallBufferSink() override { flush(); }
    SmallBufferSink(const SmallBufferSink&) = delete;
    SmallBufferSink& operator=(const SmallBufferSink&) = delete;

    bool write(const void* data, size_t size) override;
    bool flush() override;

    int fd() const { return fd_; }
    void setFd(int fd) { fd_ = fd; }

private:
    int fd_;
    size_t used_ = 0;
    uint8_t buffer_[bufferSize];
};

// The console's small input buffer (also behind the record files and the
// package files fed to a child), from a descriptor it does not own: the
// descriptor is read 240 bytes at a time. Reads of fewer than 128 bytes are
// served from the buffer; larger ones take what is buffered and then read the
// descriptor directly.
class SmallBufferSource : public ByteSource {
public:
    static constexpr size_t readSize = 240;
    static constexpr size_t directReadSize = 128;

    explicit SmallBufferSource(int fd) : fd_(fd) {}
    SmallBufferSource(const SmallBufferSource&) = delete;
    SmallBufferSource& operator=(const SmallBufferSource&) = delete;

    ssize_t read(void* buffer, size_t size) override;
    // Seeks the descriptor forward; refused on pipes and other unseekable descriptors.
    bool skipForward(uint64_t size) override;

    int fd() const { return fd_; }
    void setFd(int fd)
    {
        fd_ = fd;
        start_ = end_ = 0;
    }

private:
    ssize_t takeBuffered(uint8_t* out, size_t size);

    int fd_;
    size_t start_ = 0;
    size_t end_ = 0;
    uint8_t buffer_[readSize];
};
