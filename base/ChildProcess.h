#pragma once

#include <sys/types.h>
#include <utility>

// Owns one forked child until it has been waited for. A child still running
// when its owner goes is killed and reaped, so no process is left behind.
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    ChildProcess& operator=(ChildProcess&& other) noexcept
    {
        std::swap(pid_, other.pid_);
        return *this;
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Forks. In the child, body runs and its result becomes the exit code
    // (through _exit, so no parent state is flushed twice). In the parent,
    // the new owner; an invalid one when fork fails (errno set).
    template <typename Body>
    static ChildProcess fork(Body&& body);

    bool valid() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    pid_t release() { return std::exchange(pid_, -1); }

    // Waits for the child (EINTR retried) and returns its raw wait status, or -1.
    [[nodiscard]] int wait();

private:
    static pid_t forkRaw();
    [[noreturn]] static void exitChild(int code);

    pid_t pid_ = -1;
};

template <typename Body>
ChildProcess ChildProcess::fork(Body&& body)
{
    pid_t pid = forkRaw();
    if (pid == 0)
        exitChild(body());
    return ChildProcess(pid);
}
