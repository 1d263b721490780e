#pragma once

#include "base/ByteStream.h"
#include "packages/format/Sha1.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

inline constexpr uint32_t packageMagic = 0xBAD0F11E;
// A package installed without a database record.
inline constexpr uint32_t unrecordedPackageMagic = 0xA1100FFB;

// The part types of a package file. Readers skip any other type.
struct PartType {
    static constexpr int32_t packageHeader = 1;
    static constexpr int32_t description = 2;
    static constexpr int32_t dependencies = 3;
    static constexpr int32_t files = 4;
    static constexpr int32_t signature = 9;
    static constexpr int32_t architecture = 16;
    static constexpr int32_t conflicts = 17;
    static constexpr int32_t bundleHeader = 18;
    static constexpr int32_t provides = 19;
    static constexpr int32_t disabledMembers = 20;
    static constexpr int32_t payload = 21;
    static constexpr int32_t text23 = 23;
    static constexpr int32_t text24 = 24;
};

inline constexpr size_t fileHeaderSize = 8;
inline constexpr size_t partHeaderSize = 6;

// Walks a package stream strictly forward as a sequence of typed parts,
// stopping only at the wanted types. On request it keeps the running SHA-1
// packageDigest over every part header and data byte that passes (the 8-byte
// file header excepted), and copies every byte it reads from the source, in
// order, to a copy target.
class PartReader {
public:
    // Parts that nobody reads are read through in steps of this size when a
    // digest or a copy is kept.
    static constexpr size_t skipStep = 16384;

    // Reads the file header at once; a short header or an unknown magic
    // leaves the reader failed.
    PartReader(ByteSource& source, bool digestOn, ByteSink* copyTarget = nullptr);
    ~PartReader();
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;

    // Callers add their types before the first nextPart.
    void addWanted(int32_t type);
    // From now on the digest is computed on a thread of its own, beside the
    // reading; closeDigest waits for it. For a caller that reads the whole
    // stream, where the digest is a real share of the time.
    void digestAside();

    // Skips the rest of the current part and every unwanted part after it;
    // the type of the wanted part it stops at, or -1 at the end of the stream
    // or once the reader has failed.
    int32_t nextPart();

    // Reads at most size bytes of the current part's data; fewer means the
    // part (or the stream) ended.
    size_t read(void* buffer, size_t size);
    // Reads exactly size bytes of a record; a short read fails the reader.
    bool readRecord(void* buffer, size_t size);
    // Consumes size data bytes of the current part by the skipping rules;
    // false (and the reader failed) when they do not all arrive.
    bool skip(uint32_t size);

    int32_t partType() const { return partType_; }
    uint32_t partLength() const { return partLength_; }
    uint32_t remaining() const { return remaining_; }
    // Offset in the file of the current part's data.
    uint64_t position() const { return position_; }
    // The header's length field plus 8: the size the file claims.
    uint64_t total() const { return total_; }
    uint32_t magic() const { return magic_; }
    uint32_t consumedInPart() const { return partLength_ - remaining_; }
    // Bytes of the file passed so far, for progress: position plus what was
    // consumed of the current part.
    uint64_t consumed() const { return position_ + consumedInPart(); }
    bool failed() const { return failed_; }
    // True once a write to the copy target was refused.
    bool copyFailed() const { return copyFailed_; }
    // Writes out what the copy target buffers; false when any copy write
    // has failed, with copyError() the system error of the first failure.
    bool flushCopy();
    int copyError() const { return copyError_; }

    bool digestOn() const { return digestOn_; }
    ByteSink* copyTarget() const { return copyTarget_; }
    // Closes the running digest: its result becomes the stored digest, and
    // the next digested byte starts a fresh SHA-1.
    const Sha1Digest& closeDigest();
    bool digestReady() const { return digestReady_; }
    const Sha1Digest& digest() const { return digest_; }

    // Reads part data that does not enter the digest (it is still copied):
    // the signature block, which cannot cover itself.
    size_t readUndigested(void* buffer, size_t size);

private:
    size_t take(void* buffer, size_t size, bool digested);
    size_t readSource(void* buffer, size_t size);
    void copy(const void* data, size_t size);
    void noteCopyFailure();
    void digestBytes(const void* data, size_t size);
    bool isWanted(int32_t type) const;
    bool discard(uint32_t size);
    int32_t fail();

    ByteSource& source_;
    ByteSink* copyTarget_;
    bool digestOn_;
    Sha1 running_;
    struct Aside;
    std::unique_ptr<Aside> aside_;
    Sha1Digest digest_{};
    bool digestReady_ = false;
    uint32_t magic_ = 0;
    uint64_t total_ = 0;
    uint64_t position_ = fileHeaderSize;
    int32_t partType_ = 0;
    uint32_t partLength_ = 0;
    uint32_t remaining_ = 0;
    std::vector<int32_t> wanted_;
    bool failed_ = false;
    bool copyFailed_ = false;
    int copyError_ = 0;
};
