/*
 * Gathers file content into pieces and hands them to worker_, which opens, writes and closes the
 * files in apply. A piece carries its own open and close marks, so a small file can travel as one
 * piece and a large one as several. The first failure stops later writing, and finish waits for
 * the worker before reporting it.
 */
#include "packages/transaction/FileWriter.h"

#include "base/System.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

FileWriter::FileWriter() : worker_([this](Piece& piece) { apply(piece); }, inFlightLimit) {}

FileWriter::~FileWriter()
{
    (void)finish();
    (void)file_.close();
}

void FileWriter::noteFailure(const std::string& name, int error)
{
    if (failed())
        return;
    // Name and error are stored before the release store, so a reader that acquires the flag sees
    // both.
    failedName_ = name;
    failedError_ = error;
    failed_.store(true, std::memory_order_release);
}

void FileWriter::apply(Piece& piece)
{
    writePiece(piece);
    // Only full-size buffers go back, since append takes a spare one just for that capacity.
    if (piece.capacity == pieceSize)
        spare_.giveBack(piece.bytes);
}

void FileWriter::writePiece(Piece& piece)
{
    // After a failure nothing more is written; files still open are closed.
    if (failed()) {
        if (piece.closes)
            (void)file_.close();
        return;
    }
    if (piece.opens) {
        // A descriptor from writeTo stays the caller's: file_ is left empty, so a closing piece
        // does not close it.
        file_ = piece.fd < 0 ? makeStagedFile(piece.staged) : FileDescriptor();
        fd_ = piece.fd < 0 ? file_.get() : piece.fd;
        if (fd_ < 0) {
            noteFailure(piece.name, errno);
            return;
        }
    }
    if (piece.size > 0 && !sys::writeAll(fd_, piece.bytes.get(), piece.size)) {
        noteFailure(piece.name, errno);
        (void)file_.close();
        return;
    }
    if (piece.closes && file_ && !file_.close())
        noteFailure(piece.name, errno);
}

void FileWriter::handCurrent()
{
    if (!building_)
        return;
    building_ = false;
    size_t size = current_.size;
    worker_.hand(std::move(current_), size);
    current_ = Piece {};
}

void FileWriter::open(StagedFile staged, std::string name, uint64_t size)
{
    handCurrent();
    current_.staged = std::move(staged);
    current_.name = std::move(name);
    current_.opens = true;
    left_ = size;
    building_ = true;
}

void FileWriter::writeTo(int fd, std::string name)
{
    handCurrent();
    current_.fd = fd;
    current_.name = std::move(name);
    current_.opens = true;
    left_ = UINT64_MAX;
    building_ = true;
}

uint8_t* FileWriter::append(size_t size)
{
    if (current_.capacity - current_.size < size) {
        if (current_.size > 0) {
            // The rest of the file follows in pieces of its own.
            std::string name = current_.name;
            // This resets current_, so the name is put back for failure reports, while opens stays
            // unset and the file is not opened twice.
            handCurrent();
            current_.name = std::move(name);
        }
        // With 10 bytes announced and pieceSize larger, a first append of 4 allocates 10, and the
        // next 6 fit without a new buffer.
        current_.capacity = std::max(size, size_t(std::min<uint64_t>(left_, pieceSize)));
        current_.bytes = current_.capacity == pieceSize ? spare_.take()
                                                        : std::unique_ptr<uint8_t[]>(new uint8_t[current_.capacity]);
    }
    building_ = true;
    uint8_t* at = current_.bytes.get() + current_.size;
    current_.size += size;
    left_ -= std::min<uint64_t>(left_, size);
    return at;
}

void FileWriter::write(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        size_t take = std::min(size, pieceSize);
        memcpy(append(take), bytes, take);
        bytes += take;
        size -= take;
    }
}

void FileWriter::close()
{
    // A piece without content is handed over too, so an empty file is still made and closed.
    current_.closes = true;
    building_ = true;
    handCurrent();
}

bool FileWriter::finish()
{
    handCurrent();
    worker_.wait();
    return !failed();
}
