/*
 * Steps through a stream of parts, each a type and a length followed by data. Data that is read
 * passes through take, which keeps it within the current part, feeds the copy and the digest, and
 * counts remaining_ down; nextPart gets rid of what is left and goes on to the next wanted type.
 * Failure is sticky: once failed_ is set, nextPart returns -1. With digestAside the hashing moves
 * to a worker that updates running_, so closeDigest has to settle it before finishing.
 */
#include "packages/format/PartReader.h"

#include <cerrno>

#include "base/Endian.h"
#include "base/OrderedWorker.h"
#include "base/SpareBuffers.h"

#include <algorithm>
#include <cstring>

// The digest's bytes, copied in chunks and handed to a thread that runs
// them through the SHA-1 in order. Chunks it is done with are filled again.
struct PartReader::Aside {
    static constexpr size_t chunkSize = size_t(64) << 10;
    static constexpr size_t waitingLimit = 4 * chunkSize;

    struct Chunk {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
    };

    explicit Aside(Sha1& running) : running_(running), worker_([this](Chunk& chunk) { apply(chunk); }, waitingLimit) {}

    // Copies the bytes, since the caller may reuse its buffer before the worker gets to them. With
    // an empty current chunk, 100000 bytes hand over one chunk of 65536 and leave 34464 waiting
    // for more.
    void update(const void* data, size_t size)
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        while (size > 0) {
            if (!current_.bytes)
                current_.bytes = spare_.take();
            size_t take = std::min(size, chunkSize - current_.size);
            memcpy(current_.bytes.get() + current_.size, bytes, take);
            current_.size += take;
            bytes += take;
            size -= take;
            if (current_.size == chunkSize)
                handCurrent();
        }
    }

    // Everything handed over is in the running digest.
    void settle()
    {
        // The partly filled chunk goes first, or its bytes would be missing from the digest.
        handCurrent();
        worker_.wait();
    }

private:
    void apply(Chunk& chunk)
    {
        running_.update(chunk.bytes.get(), chunk.size);
        spare_.giveBack(chunk.bytes);
    }

    void handCurrent()
    {
        if (current_.size == 0)
            return;
        size_t size = current_.size;
        worker_.hand(std::move(current_), size);
        // Moving a chunk leaves its size as it was, so without this reset update would find it
        // still full and have no room to copy into.
        current_ = Chunk {};
    }

    Sha1& running_;
    Chunk current_;
    // The second argument comes to 4 + 1 = 5, one more than the chunks that fit in the waiting
    // limit.
    SpareBuffers spare_ {chunkSize, waitingLimit / chunkSize + 1};
    // Last, so that it goes first.
    OrderedWorker<Chunk> worker_;
};

PartReader::PartReader(ByteSource& source, bool digestOn, ByteSink* copyTarget)
    : source_(source), copyTarget_(copyTarget), digestOn_(digestOn)
{
    uint8_t header[fileHeaderSize];
    size_t got = readSource(header, sizeof header);
    copy(header, got);
    if (got < sizeof header) {
        failed_ = true;
        return;
    }
    magic_ = loadLe32(header);
    // Widened before the addition, so a length field near the 32-bit limit does not wrap.
    total_ = uint64_t(loadLe32(header + 4)) + fileHeaderSize;
    if (magic_ != packageMagic && magic_ != unrecordedPackageMagic)
        failed_ = true;
}

PartReader::~PartReader() = default;

void PartReader::digestAside()
{
    // Bytes digested before the switch are kept, as the worker carries on with the same running_.
    if (digestOn_ && !aside_)
        aside_ = std::make_unique<Aside>(running_);
}

void PartReader::digestBytes(const void* data, size_t size)
{
    if (aside_)
        aside_->update(data, size);
    else
        running_.update(data, size);
}

void PartReader::addWanted(int32_t type)
{
    wanted_.push_back(type);
}

bool PartReader::isWanted(int32_t type) const
{
    return std::find(wanted_.begin(), wanted_.end(), type) != wanted_.end();
}

int32_t PartReader::fail()
{
    failed_ = true;
    partType_ = -1;
    return -1;
}

size_t PartReader::readSource(void* buffer, size_t size)
{
    ssize_t got = source_.readFull(buffer, size);
    // A read error counts as no bytes, so callers treat it like the end of the stream.
    return got > 0 ? size_t(got) : 0;
}

void PartReader::copy(const void* data, size_t size)
{
    // A refused write is only noted, and reading goes on; the caller learns of it from copyFailed
    // or flushCopy.
    if (copyTarget_ && size > 0 && !copyTarget_->write(data, size))
        noteCopyFailure();
}

bool PartReader::flushCopy()
{
    if (copyTarget_ && !copyTarget_->flush())
        noteCopyFailure();
    return !copyFailed_;
}

void PartReader::noteCopyFailure()
{
    // Later failures must not replace the error number of the first.
    if (!copyFailed_)
        copyError_ = errno;
    copyFailed_ = true;
}

size_t PartReader::take(void* buffer, size_t size, bool digested)
{
    // The clamp keeps a large request from running into the next part's header.
    size_t want = std::min<size_t>(size, remaining_);
    size_t got = readSource(buffer, want);
    copy(buffer, got);
    if (digested && digestOn_)
        digestBytes(buffer, got);
    remaining_ -= uint32_t(got);
    return got;
}

bool PartReader::discard(uint32_t size)
{
    if (size == 0)
        return true;
    // Seeking is possible only when neither digest nor copy needs the bytes. If the source can not
    // skip, they are read through instead: 40000 bytes take steps of 16384, 16384 and 7232.
    if (!digestOn_ && !copyTarget_ && source_.skipForward(size)) {
        remaining_ -= size;
        return true;
    }
    uint8_t chunk[skipStep];
    while (size > 0) {
        size_t want = std::min<size_t>(size, sizeof chunk);
        size_t got = take(chunk, want, true);
        if (got < want) {
            fail();
            return false;
        }
        size -= uint32_t(got);
    }
    return true;
}

int32_t PartReader::nextPart()
{
    while (true) {
        if (failed_)
            return fail();
        if (!discard(remaining_))
            return -1;
        // The first part's data starts at 8 + 6 = 14; if it is 36 bytes long, the next part's data
        // starts at 14 + 36 + 6 = 56.
        position_ += partLength_;
        // Keeps consumed() right if the stream ends here, as the old length is already in
        // position_.
        partLength_ = 0;

        uint8_t header[partHeaderSize];
        size_t got = readSource(header, sizeof header);
        copy(header, got);
        if (got < sizeof header) {
            // The end of the stream: what was digested so far is the digest.
            if (digestOn_)
                closeDigest();
            return fail();
        }
        int32_t type = loadLe16(header);
        // Closing comes before the new header is digested. While the second member of a bundle is
        // being read, digest() is therefore that of the first.
        if (digestOn_) {
            // Each package of a file is covered from its own header on.
            if (type == PartType::packageHeader)
                closeDigest();
            digestBytes(header, sizeof header);
        }
        position_ += partHeaderSize;
        partLength_ = remaining_ = loadLe32(header + 2);
        partType_ = type;
        if (isWanted(type))
            return type;
    }
}

size_t PartReader::read(void* buffer, size_t size)
{
    return take(buffer, size, true);
}

bool PartReader::readRecord(void* buffer, size_t size)
{
    if (take(buffer, size, true) == size)
        return true;
    fail();
    return false;
}

bool PartReader::skip(uint32_t size)
{
    // Takes what the part still has, then fails, rather than skipping into the next part.
    if (size > remaining_) {
        discard(remaining_);
        fail();
        return false;
    }
    return discard(size);
}

const Sha1Digest& PartReader::closeDigest()
{
    // The worker may still be updating running_, so finish has to wait for it.
    if (aside_)
        aside_->settle();
    digest_ = running_.finish();
    digestReady_ = true;
    return digest_;
}

size_t PartReader::readUndigested(void* buffer, size_t size)
{
    return take(buffer, size, false);
}
