#pragma once

#include "base/OrderedWorker.h"
#include "base/SpareBuffers.h"
#include "packages/transaction/FileTransaction.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// Makes, writes and closes the staged files of a package on a thread of its
// own, in the order they are handed over, so that the installing child
// inflates the next files while the system takes the last ones. What waits
// is bounded (inFlightLimit bytes); the caller stops at the limit until the
// thread has caught up. The first failure is kept with the name of its file
// and everything handed over after it is dropped, so that the failure
// reported is the one that writing in turn would have met first.
class FileWriter {
public:
    static constexpr size_t inFlightLimit = size_t(1) << 20;
    // A file's bytes are handed on in pieces of about this size.
    static constexpr size_t pieceSize = size_t(128) << 10;

    FileWriter();
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // The next file, of size bytes; name is what a failure is told by.
    void open(StagedFile staged, std::string name, uint64_t size);
    // Bytes written from now on go to the open descriptor fd, which stays
    // the caller's; name is what a failure is told by.
    void writeTo(int fd, std::string name);
    void write(const void* data, size_t size);
    // Room for size more bytes (at most pieceSize) of the current file, for
    // the caller to fill at once: they count as written.
    uint8_t* append(size_t size);
    // The file is whole: closed once written, and a failure to close counts.
    void close();

    // Waits until everything handed over is done; false when anything failed.
    [[nodiscard]] bool finish();
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    const std::string& failedName() const { return failedName_; }
    int failedError() const { return failedError_; }

private:
    struct Piece {
        StagedFile staged;
        // A descriptor of the caller's, instead of a staged file.
        int fd = -1;
        std::string name;
        bool opens = false;
        bool closes = false;
        // Bytes to write, filled in place (never zeroed first).
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        size_t capacity = 0;
    };

    void handCurrent();
    void apply(Piece& piece);
    void writePiece(Piece& piece);
    void noteFailure(const std::string& name, int error);

    // What the caller is filling, not yet handed over, and what is still
    // to come of its file.
    Piece current_;
    bool building_ = false;
    uint64_t left_ = 0;

    // The thread's own: the file being written, owned unless it is a
    // descriptor of the caller's.
    FileDescriptor file_;
    int fd_ = -1;
    std::atomic<bool> failed_ {false};
    std::string failedName_;
    int failedError_ = 0;

    // Full-size pieces the thread has written, for the caller to fill
    // again; at most what may wait, and one more.
    SpareBuffers spare_ {pieceSize, inFlightLimit / pieceSize + 1};

    // Last, so that it goes first, waiting for what it still holds.
    OrderedWorker<Piece> worker_;
};
