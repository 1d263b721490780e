#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// The two ends every stream sits on. A source or sink may be a descriptor, a
// file, memory, or another stream (a decompressor, a digest, a tee), so
// stream layers stack freely.

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Reads at most size bytes: the count, 0 at the end of input, -1 on an error.
    virtual ssize_t read(void* buffer, size_t size) = 0;

    // Reads until size bytes have arrived or input ends: the count, or -1.
    ssize_t readFull(void* buffer, size_t size);

    // Moves forward by size bytes without handing them out. False when this
    // source cannot move that way; nothing is consumed then, and the caller
    // reads the bytes instead. A move past the end of a file may succeed;
    // the next read then finds the end.
    virtual bool skipForward(uint64_t size)
    {
        (void)size;
        return false;
    }
};

class ByteSink {
public:
    virtual ~ByteSink() = default;

    // Takes all bytes, or reports false.
    virtual bool write(const void* data, size_t size) = 0;

    // Passes on whatever is buffered; false when that write fails.
    virtual bool flush() { return true; }
};

// Writes every byte to two sinks in turn, the first one first.
class TeeSink final : public ByteSink {
public:
    TeeSink(ByteSink& first, ByteSink& second) : first_(first), second_(second) {}
    bool write(const void* data, size_t size) override;
    bool flush() override;

private:
    ByteSink& first_;
    ByteSink& second_;
};
