#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <utility>

// A thread of its own that applies pieces of work in the order they are
// handed over, so that the installing child can go on reading while it
// works. At most limit bytes of pieces wait; the caller stops at the limit
// until the thread has caught up. The thread takes no signal: the child's
// handlers stay with its main thread, as they would without it. Where no
// thread can be started each piece is applied at once, in the caller's.
template <typename Piece>
class OrderedWorker {
public:
    using Apply = std::function<void(Piece&)>;

    OrderedWorker(Apply apply, size_t limit) : apply_(std::move(apply)), limit_(limit)
    {
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        threaded_ = pthread_create(&thread_, nullptr, &OrderedWorker::threadMain, this) == 0;
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

    ~OrderedWorker()
    {
        if (!threaded_)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        pthread_join(thread_, nullptr);
    }

    OrderedWorker(const OrderedWorker&) = delete;
    OrderedWorker& operator=(const OrderedWorker&) = delete;

    // Hands over a piece of size bytes.
    void hand(Piece piece, size_t size)
    {
        if (!threaded_) {
            apply_(piece);
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        auto room = [&] { return waiting_ + size <= limit_ || (queue_.empty() && !busy_); };
        if (!room()) {
            wakeThread();
            callerWaits_ = true;
            changed_.wait(lock, room);
            callerWaits_ = false;
        }
        waiting_ += size;
        queue_.emplace_back(std::move(piece), size);
        // A thread that waits is woken once a quarter of the limit waits for
        // it, not for every piece: many small files cost few wake-ups.
        if (waiting_ >= limit_ / 4)
            wakeThread();
    }

    // Waits until every piece handed over has been applied.
    void wait()
    {
        if (!threaded_)
            return;
        std::unique_lock<std::mutex> lock(mutex_);
        wakeThread();
        callerWaits_ = true;
        changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
        callerWaits_ = false;
    }

private:
    // With the mutex held.
    void wakeThread()
    {
        if (threadWaits_ && !queue_.empty())
            changed_.notify_all();
    }

    static void* threadMain(void* self)
    {
        static_cast<OrderedWorker*>(self)->serve();
        return nullptr;
    }

    void serve()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            threadWaits_ = true;
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            threadWaits_ = false;
            if (queue_.empty())
                return;
            auto [piece, size] = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            apply_(piece);
            lock.lock();
            waiting_ -= size;
            busy_ = false;
            if (callerWaits_)
                changed_.notify_all();
        }
    }

    Apply apply_;
    size_t limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<Piece, size_t>> queue_;
    size_t waiting_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    bool threadWaits_ = false;
    bool callerWaits_ = false;
    pthread_t thread_ {};
    bool threaded_ = false;
};
