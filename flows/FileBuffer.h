#pragma once

#include "base/ByteStream.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

// One file held whole in memory, handed on from its start. The block is
// taken with malloc so that a file too large for memory fails the read
// instead of ending the installer.
class FileBuffer final : public ByteSource {
public:
    uint32_t size() const { return size_; }
    uint32_t position() const { return position_; }
    const uint8_t* data() const { return data_.get(); }

    // Copies out the next bytes and advances the position; 0 once all are out.
    ssize_t read(void* buffer, size_t size) override;

    // Drops the contents: size and position become 0.
    void release();

private:
    friend bool readWholeFile(FileBuffer& buffer, const char* path);

    struct Free {
        void operator()(uint8_t* block) const { free(block); }
    };
    uint32_t size_ = 0;
    uint32_t position_ = 0;
    std::unique_ptr<uint8_t[], Free> data_;
};

// Reads the file at path whole into buffer, with one allocation of its exact
// size taken when the file is opened; an empty file gives no block. False when
// the file cannot be opened, queried or read to its end, or the block cannot
// be had.
[[nodiscard]] bool readWholeFile(FileBuffer& buffer, const char* path);
