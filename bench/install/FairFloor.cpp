#include "bench/install/FairFloor.h"

#include "base/Endian.h"
#include "base/FileDescriptor.h"
#include "base/System.h"
#include "packages/format/FileEntry.h"
#include "packages/format/PartReader.h"
#include "packages/format/Sha1.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// The package fed through a pipe in 4096-byte blocks, as the flows feed the
// child.
pid_t startFeeder(const std::string& package, FileDescriptor& readEnd)
{
    PipeEnds pipe;
    if (!makePipe(pipe))
        return -1;
    pid_t feeder = fork();
    if (feeder == 0) {
        // If the child kept this end, its writes could block for good instead of failing once the
        // reader is gone.
        pipe.readEnd.reset();
        FileDescriptor file = FileDescriptor::open(package.c_str(), O_RDONLY);
        uint8_t block[4096];
        for (ssize_t n; (n = sys::readSome(file.get(), block, sizeof block)) > 0;)
            if (!sys::writeAll(pipe.writeEnd.get(), block, size_t(n)))
                _exit(1);
        _exit(0);
    }
    readEnd = std::move(pipe.readEnd);
    return feeder;
}

// The stream side of the least an installer of this format must do: input
// from a pipe in large blocks, each block written to the kept image and
// digested, the files part handed on in 4096-byte pieces.
class FloorInput {
public:
    FloorInput(int pipe, int image) : pipe_(pipe), image_(image)
    {
        fcntl(pipe, F_SETPIPE_SZ, 1 << 20);
    }

    // Up to size bytes of the stream in place, no copy; empty at the end.
    std::pair<const uint8_t*, size_t> next(size_t size)
    {
        if (start_ == end_) {
            ssize_t n = sys::readSome(pipe_, block_.data(), block_.size());
            // A kept image that cannot be written ends the stream early.
            if (n <= 0 || !sys::writeAll(image_, block_.data(), size_t(n)))
                return {nullptr, 0};
            start_ = 0;
            end_ = size_t(n);
        }
        size_t take = std::min(size, end_ - start_);
        const uint8_t* at = block_.data() + start_;
        sha_.update(at, take);
        start_ += take;
        return {at, take};
    }

    // Joins pieces across block borders; false means the stream ended first, with out perhaps
    // partly filled.
    bool exact(uint8_t* out, size_t size)
    {
        for (size_t done = 0; done < size;) {
            auto [at, n] = next(size - done);
            if (n == 0)
                return false;
            memcpy(out + done, at, n);
            done += n;
        }
        return true;
    }

    void finish() { sha_.finish(); }

private:
    int pipe_;
    int image_;
    std::vector<uint8_t> block_ = std::vector<uint8_t>(262144);
    size_t start_ = 0;
    size_t end_ = 0;
    Sha1 sha_;
};

// Splits inflated bytes into file entries and writes each regular file's
// content into a file of its own, in pieces of at most 16384 bytes.
class FloorFiles {
public:
    explicit FloorFiles(std::string dir) : dir_(std::move(dir)) {}

    // Whether a file's content could not be written.
    bool failed() const { return failed_; }

    void take(const uint8_t* data, size_t size)
    {
        while (size > 0) {
            if (contentLeft_ == 0) {
                size_t want = headNeeded() - head_.size();
                size_t n = std::min(want, size);
                head_.insert(head_.end(), data, data + n);
                data += n;
                size -= n;
                if (head_.size() >= fileEntryHeadSize && head_.size() == headNeeded())
                    startContent();
                continue;
            }
            size_t n = std::min<size_t>({contentLeft_, size, sizeof piece_ - pieceSize_});
            memcpy(piece_ + pieceSize_, data, n);
            pieceSize_ += n;
            data += n;
            size -= n;
            contentLeft_ -= uint32_t(n);
            if (pieceSize_ == sizeof piece_ || contentLeft_ == 0) {
                if (out_ && !sys::writeAll(out_.get(), piece_, pieceSize_))
                    failed_ = true;
                pieceSize_ = 0;
            }
            if (contentLeft_ == 0)
                out_.reset();
        }
    }

private:
    size_t headNeeded() const
    {
        if (head_.size() < fileEntryHeadSize)
            return fileEntryHeadSize;
        FileEntry entry;
        return fileEntryHeadSize + decodeFileEntryHead(head_.data(), entry);
    }

    void startContent()
    {
        FileEntry entry;
        decodeFileEntryHead(head_.data(), entry);
        contentLeft_ = entry.size;
        if (entry.written() && contentLeft_ > 0)
            out_ = FileDescriptor::open((dir_ + "/f" + std::to_string(count_++)).c_str(),
                O_WRONLY | O_CREAT | O_TRUNC, entry.mode & 07777);
        head_.clear();
    }

    std::string dir_;
    std::vector<uint8_t> head_;
    uint32_t contentLeft_ = 0;
    FileDescriptor out_;
    unsigned count_ = 0;
    // File contents are written in the installer's pieces of 16384 bytes.
    uint8_t piece_[16384];
    size_t pieceSize_ = 0;
    bool failed_ = false;
};

} // namespace

bool fairFloor(const std::string& package, const std::string& dir)
{
    mkdir(dir.c_str(), 0755);
    FileDescriptor pipe;
    pid_t feeder = startFeeder(package, pipe);
    FileDescriptor image = FileDescriptor::open((dir + "/image").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (feeder < 0 || !image)
        return -1;
    FloorInput input(pipe.get(), image.get());
    FloorFiles files(dir);
    uint8_t header[8];
    input.exact(header, sizeof header);
    uint8_t part[6];
    static uint8_t inflated[4096];
    while (input.exact(part, sizeof part)) {
        uint32_t left = loadLe32(part + 2);
        bool isFiles = loadLe16(part) == PartType::files;
        z_stream zlib {};
        if (isFiles)
            inflateInit(&zlib);
        while (left > 0) {
            auto [at, n] = input.next(std::min<size_t>(left, 4096));
            if (n == 0)
                return false;
            left -= uint32_t(n);
            if (!isFiles)
                continue;
            zlib.next_in = const_cast<uint8_t*>(at);
            zlib.avail_in = uInt(n);
            int result = Z_OK;
            while (zlib.avail_in > 0 && result == Z_OK) {
                zlib.next_out = inflated;
                zlib.avail_out = sizeof inflated;
                result = inflate(&zlib, Z_NO_FLUSH);
                files.take(inflated, sizeof inflated - zlib.avail_out);
            }
        }
        if (isFiles)
            inflateEnd(&zlib);
    }
    input.finish();
    int status = 0;
    waitpid(feeder, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && !files.failed();
}

