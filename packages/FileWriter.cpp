#include "packages/FileWriter.h"

#include "base/System.h"

#include <cerrno>
#include <cstring>
#include <signal.h>

FileWriter::FileWriter()
{
    // The thread takes no signal: the child's handlers stay with its
    // main thread, as they would without it.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    threaded_ = pthread_create(&thread_, nullptr, &FileWriter::threadMain, this) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

FileWriter::~FileWriter()
{
    (void)finish();
    if (threaded_) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        pthread_join(thread_, nullptr);
    }
    (void)file_.close();
}

void* FileWriter::threadMain(void* self)
{
    static_cast<FileWriter*>(self)->serve();
    return nullptr;
}

void FileWriter::serve()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        threadWaits_ = true;
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        threadWaits_ = false;
        if (queue_.empty())
            return;
        Piece piece = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        apply(piece);
        lock.lock();
        inFlight_ -= piece.bytes.size();
        busy_ = false;
        if (callerWaits_)
            changed_.notify_all();
    }
}

void FileWriter::noteFailure(const std::string& name, int error)
{
    if (failed())
        return;
    failedName_ = name;
    failedError_ = error;
    failed_.store(true, std::memory_order_release);
}

void FileWriter::apply(Piece& piece)
{
    // After a failure nothing more is written; files still open are closed.
    if (failed()) {
        if (piece.closes)
            (void)file_.close();
        return;
    }
    if (piece.opens) {
        file_ = piece.fd < 0 ? makeStagedFile(piece.staged) : FileDescriptor();
        fd_ = piece.fd < 0 ? file_.get() : piece.fd;
        if (fd_ < 0) {
            noteFailure(piece.name, errno);
            return;
        }
    }
    if (!piece.bytes.empty() && !sys::writeAll(fd_, piece.bytes.data(), piece.bytes.size())) {
        noteFailure(piece.name, errno);
        (void)file_.close();
        return;
    }
    if (piece.closes && file_ && !file_.close())
        noteFailure(piece.name, errno);
}

void FileWriter::hand(Piece piece)
{
    if (!threaded_) {
        apply(piece);
        return;
    }
    size_t size = piece.bytes.size();
    std::unique_lock<std::mutex> lock(mutex_);
    callerWaits_ = true;
    changed_.wait(lock, [&] { return inFlight_ + size <= inFlightLimit || (queue_.empty() && !busy_); });
    callerWaits_ = false;
    inFlight_ += size;
    queue_.push_back(std::move(piece));
    if (threadWaits_)
        changed_.notify_all();
}

void FileWriter::handCurrent()
{
    if (!building_)
        return;
    building_ = false;
    hand(std::move(current_));
    current_ = Piece {};
}

void FileWriter::open(StagedFile staged, std::string name, uint64_t size)
{
    handCurrent();
    current_.staged = std::move(staged);
    current_.name = std::move(name);
    current_.opens = true;
    left_ = size;
    current_.bytes.reserve(size_t(std::min<uint64_t>(left_, pieceSize)));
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

void FileWriter::write(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    building_ = building_ || size > 0;
    while (size > 0) {
        size_t take = std::min(size, pieceSize - std::min(pieceSize, current_.bytes.size()));
        current_.bytes.insert(current_.bytes.end(), bytes, bytes + take);
        bytes += take;
        size -= take;
        left_ -= std::min<uint64_t>(left_, take);
        if (current_.bytes.size() >= pieceSize) {
            // The rest of the file follows in pieces of its own.
            std::string name = current_.name;
            handCurrent();
            current_.name = std::move(name);
            current_.bytes.reserve(size_t(std::min<uint64_t>(left_, pieceSize)));
            building_ = true;
        }
    }
}

void FileWriter::close()
{
    current_.closes = true;
    building_ = true;
    handCurrent();
}

bool FileWriter::finish()
{
    handCurrent();
    if (threaded_) {
        std::unique_lock<std::mutex> lock(mutex_);
        callerWaits_ = true;
        changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
        callerWaits_ = false;
    }
    return !failed();
}
