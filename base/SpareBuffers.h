#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Buffers of one size that a worker thread is done with, for the thread
// that fills them to take again: a long stream then costs no fresh memory
// of the system (and no page faults) for every buffer. At most kept are
// held; both threads may call at once.
class SpareBuffers {
public:
    SpareBuffers(size_t size, size_t kept) : size_(size), kept_(kept) {}

    size_t size() const { return size_; }

    std::unique_ptr<uint8_t[]> take()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!spare_.empty()) {
                std::unique_ptr<uint8_t[]> bytes = std::move(spare_.back());
                spare_.pop_back();
                return bytes;
            }
        }
        return std::unique_ptr<uint8_t[]>(new uint8_t[size_]);
    }

    // Takes bytes, a buffer of this size, unless enough are held.
    void giveBack(std::unique_ptr<uint8_t[]>& bytes)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (bytes && spare_.size() < kept_)
            spare_.push_back(std::move(bytes));
    }

private:
    size_t size_;
    size_t kept_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<uint8_t[]>> spare_;
};
