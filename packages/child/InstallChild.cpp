#include "packages/child/InstallChild.h"

#include "base/System.h"

#include <csignal>

namespace {

// The running child's process id, or -1: read by the abort path in a signal
// handler, written only by the handle.
volatile sig_atomic_t runningChild = -1;

} // namespace

InstallChild::InstallChild(ChildProcess process, std::unique_ptr<OutputFile> stream)
    : stream_(std::move(stream))
    , process_(std::move(process))
{
    runningChild = process_.pid();
}

InstallChild& InstallChild::operator=(InstallChild&& other) noexcept
{
    if (this != &other) {
        abandon();
        stream_ = std::move(other.stream_);
        process_ = std::move(other.process_);
    }
    return *this;
}

bool InstallChild::anyRunning()
{
    return runningChild != -1;
}

bool InstallChild::stopped() const
{
    return process_.valid() && runningChild != process_.pid();
}

int InstallChild::finish()
{
    if (!process_.valid())
        return -1;
    if (stopped()) {
        abandon();
        return -1;
    }
    bool closed = stream_->close();
    int status = process_.wait();
    runningChild = -1;
    stream_.reset();
    if (status < 0 || !closed)
        return -1;
    return status;
}

void InstallChild::abandon()
{
    if (stopped()) {
        // Already reaped: its process id may belong to another by now.
        process_.release();
    } else if (process_.valid()) {
        runningChild = -1;
        ChildProcess killed = std::move(process_);
    }
    stream_.reset();
}

void stopInstallChild()
{
    pid_t pid = runningChild;
    if (pid <= 0)
        return;
    runningChild = -1;
    kill(pid, SIGKILL);
    int status;
    sys::waitForChild(pid, &status);
}
