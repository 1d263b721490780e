#pragma once

#include "base/ByteStream.h"
#include "packages/format/PartReader.h"

#include <zlib.h>

// The inflated bytes of the files part the reader stands on: one zlib
// stream (with its header and Adler-32 trailer) pulled through the reader
// at most 4096 bytes at a time and inflated into a 4096-byte buffer. The
// stream ends with the zlib stream, with the part's data, or at the first
// inflate error.
class FilesStream final : public ByteSource {
public:
    static constexpr size_t bufferSize = 4096;

    // Unless checked is false, zlib checks what it inflated against the
    // stream's Adler-32 trailer. A caller that verifies the signature over
    // the part before it uses anything leaves the check out: it proves
    // nothing more.
    explicit FilesStream(PartReader& reader, bool checked = true);
    ~FilesStream() override;
    FilesStream(const FilesStream&) = delete;
    FilesStream& operator=(const FilesStream&) = delete;

    ssize_t read(void* buffer, size_t size) override;

    // True when the zlib stream reached its proper end.
    bool complete() const { return complete_; }

private:
    bool refill();

    PartReader& reader_;
    z_stream zlib_{};
    bool open_ = false;
    bool ended_ = false;
    bool complete_ = false;
    size_t start_ = 0;
    size_t end_ = 0;
    uint8_t input_[bufferSize];
    uint8_t output_[bufferSize];
};
