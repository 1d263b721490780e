#pragma once

#include "base/ByteStream.h"

#include <cstdint>

// Unformatted streams on a descriptor they do not own, moving data in
// large blocks: for bulk data such as a package stream, where the small
// buffers of the console streams would cost a system call per few KiB.

// Reads in blocks of up to 256 KiB. Given a copy descriptor, it writes every
// block to it as the block arrives, so that reading the input to its end
// leaves a whole copy there without a second pass over the bytes.
class BlockSource final : public ByteSource {
public:
    static constexpr size_t blockSize = 262144;

    explicit BlockSource(int fd, int copyFd = -1) : fd_(fd), copyFd_(copyFd) {}
    BlockSource(const BlockSource&) = delete;
    BlockSource& operator=(const BlockSource&) = delete;

    ssize_t read(void* buffer, size_t size) override;

    // True once a write to the copy descriptor was refused.
    bool copyFailed() const { return copyFailed_; }

private:
    ssize_t readBlock(void* buffer, size_t size);

    int fd_;
    int copyFd_;
    bool copyFailed_ = false;
    size_t start_ = 0;
    size_t end_ = 0;
    uint8_t buffer_[blockSize];
};

class BlockSink final : public ByteSink {
public:
    static constexpr size_t blockSize = 65536;

    explicit BlockSink(int fd) : fd_(fd) {}
    ~BlockSink() override { flush(); }
    BlockSink(const BlockSink&) = delete;
    BlockSink& operator=(const BlockSink&) = delete;

    bool write(const void* data, size_t size) override;
    bool flush() override;

private:
    int fd_;
    size_t used_ = 0;
    uint8_t buffer_[blockSize];
};
