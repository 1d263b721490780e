/*
 * Lets stream code write to a string or read from memory in place of a descriptor.
 */
#pragma once

#include "base/ByteStream.h"

#include <string>
#include <string_view>

// Appends everything written to a text it owns.
class MemorySink final : public ByteSink {
public:
    bool write(const void* data, size_t size) override
    {
        text_.append(static_cast<const char*>(data), size);
        return true;
    }
    const std::string& text() const { return text_; }
    // Moves the text out, so the content left in the sink is unspecified.
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

// Reads from bytes it does not own.
class MemorySource final : public ByteSource {
public:
    // Keeps only a view, so the caller's bytes must outlive this source.
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    ssize_t read(void* buffer, size_t size) override;
    bool skipForward(uint64_t size) override;
    size_t remaining() const { return bytes_.size() - position_; }

private:
    std::string_view bytes_;
    // Never exceeds bytes_.size(), which keeps the subtraction in remaining() from wrapping.
    size_t position_ = 0;
};
