#pragma once

#include "base/ByteStream.h"

#include <cstdint>

// Unformatted streams on a descriptor they do not own, moving data in
// 64 KiB blocks: for bulk data such as a package stream, where the small
// buffers of the console streams would cost a system call per few KiB.
class BlockSource final : public ByteSource {
public:
    static constexpr size_t blockSize = 65536;

    explicit BlockSource(int fd) : fd_(fd) {}
    BlockSource(const BlockSource&) = delete;
    BlockSource& operator=(const BlockSource&) = delete;

    ssize_t read(void* buffer, size_t size) override;

private:
    int fd_;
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
    // Whether any write or flush so far has failed: the bytes on the
    // descriptor are then not the bytes written.
    bool failed() const { return failed_; }

private:
    bool writeOut(const void* data, size_t size);

    int fd_;
    size_t used_ = 0;
    bool failed_ = false;
    uint8_t buffer_[blockSize];
};
