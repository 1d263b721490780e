#include "base/System.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <ctime>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sys {

namespace {

// False with errno set when a test has this call fail.
bool allowed(SystemCall call)
{
    // The hook is a weak symbol, so its address is null when the program does not define it, and
    // calling it untested would crash.
    if (!systemFault)
        return true;
    int error = systemFault(call);
    if (error == 0)
        return true;
    errno = error;
    return false;
}

// Makes the call again for as long as a signal interrupts it.
template <typename Call>
auto retryInterrupted(Call call)
{
    decltype(call()) result;
    do
        result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

int64_t monotonicMicros()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Repeats a wait that a signal cut short with the time that was left.
template <typename WaitOnce>
int waitWithin(int64_t micros, WaitOnce waitOnce)
{
    int64_t deadline = monotonicMicros() + (micros > 0 ? micros : 0);
    for (;;) {
        int64_t left = deadline - monotonicMicros();
        int result = waitOnce(left > 0 ? left : 0);
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

} // namespace

ssize_t readSome(int fd, void* buffer, size_t size)
{
    return retryInterrupted([&] { return ::read(fd, buffer, size); });
}

ssize_t readFull(int fd, void* buffer, size_t size)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = readSome(fd, bytes + done, size - done);
        if (n < 0)
            return -1;
        // End of input is no error: asking for 100 bytes when 60 remain returns 60, so callers
        // must compare the count.
        if (n == 0)
            break;
        done += size_t(n);
    }
    return ssize_t(done);
}

// Repeats a one-shot transfer until all count units are taken: again after
// EINTR, and stopping on any other error or on a call that takes nothing.
template <typename TransferOnce>
static bool transferAll(size_t count, TransferOnce transferOnce)
{
    size_t done = 0;
    while (done < count) {
        auto n = transferOnce(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

template <typename WriteOnce>
static bool writeWhole(const void* data, size_t size, WriteOnce writeOnce)
{
    auto* bytes = static_cast<const uint8_t*>(data);
    return allowed(SystemCall::write) &&
           transferAll(size, [&](size_t done) { return writeOnce(bytes + done, size - done, done); });
}

bool writeAll(int fd, const void* data, size_t size)
{
    return writeWhole(data, size, [fd](const uint8_t* bytes, size_t count, size_t) { return ::write(fd, bytes, count); });
}

bool writeAllAt(int fd, const void* data, size_t size, off_t offset)
{
    // done moves the offset along: after 1000 of 4096 bytes at offset 512, the next call writes
    // 3096 bytes at 1512.
    return writeWhole(data, size, [fd, offset](const uint8_t* bytes, size_t count, size_t done) {
        return ::pwrite(fd, bytes, count, offset + off_t(done));
    });
}

bool seekTo(int fd, off_t offset)
{
    return ::lseek(fd, offset, SEEK_SET) == offset;
}

int openFile(const char* path, int flags, mode_t mode)
{
    return retryInterrupted([&] { return ::open(path, flags | O_CLOEXEC, mode); });
}

pid_t waitForChild(pid_t pid, int* status, int options)
{
    return retryInterrupted([&] { return ::waitpid(pid, status, options); });
}

ssize_t sendTo(int fd, const void* data, size_t size, const sockaddr* to, socklen_t toLength)
{
    return retryInterrupted([&] { return ::sendto(fd, data, size, 0, to, toLength); });
}

bool sendMessages(int fd, mmsghdr* messages, unsigned count)
{
    return transferAll(count, [&](size_t done) { return ::sendmmsg(fd, messages + done, unsigned(count - done), 0); });
}

ssize_t receiveFrom(int fd, void* buffer, size_t size, int flags, sockaddr* from, socklen_t* fromLength)
{
    socklen_t given = fromLength ? *fromLength : 0;
    return retryInterrupted([&] {
        if (fromLength)
            *fromLength = given;
        return ::recvfrom(fd, buffer, size, flags, from, fromLength);
    });
}

int receiveWaitingMessages(int fd, mmsghdr* messages, unsigned count)
{
    int received = retryInterrupted([&] { return ::recvmmsg(fd, messages, count, MSG_DONTWAIT, nullptr); });
    return received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : received;
}

int pollFor(pollfd* fds, size_t count, int64_t micros)
{
    return waitWithin(micros, [&](int64_t left) { return ::poll(fds, nfds_t(count), int((left + 999) / 1000)); });
}

int selectReadable(const int* fds, int count, int64_t micros, bool* ready)
{
    fd_set set;
    int result = waitWithin(micros, [&](int64_t left) {
        FD_ZERO(&set);
        int highest = -1;
        for (int i = 0; i < count; ++i) {
            FD_SET(fds[i], &set);
            highest = fds[i] > highest ? fds[i] : highest;
        }
        timeval limit{time_t(left / 1000000), suseconds_t(left % 1000000)};
        return ::select(highest + 1, &set, nullptr, nullptr, &limit);
    });
    for (int i = 0; i < count; ++i)
        ready[i] = result > 0 && FD_ISSET(fds[i], &set);
    return result;
}

int64_t deviceSize(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) < 0)
        return -1;
    if (S_ISREG(st.st_mode))
        return st.st_size;
    uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) < 0)
        return -1;
    return int64_t(bytes);
}

bool renameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags)
{
    if (!allowed(SystemCall::rename))
        return false;
    return (flags ? ::renameat2(fromDir, from, toDir, to, flags) : ::renameat(fromDir, from, toDir, to)) == 0;
}

bool linkAt(int fromDir, const char* from, int toDir, const char* to)
{
    return allowed(SystemCall::link) && ::linkat(fromDir, from, toDir, to, 0) == 0;
}

bool symlinkAt(const char* target, int dir, const char* path)
{
    return allowed(SystemCall::symlink) && ::symlinkat(target, dir, path) == 0;
}

bool unlinkAt(int dir, const char* path, int flags)
{
    return allowed(SystemCall::unlink) && ::unlinkat(dir, path, flags) == 0;
}

bool makeDirAt(int dir, const char* path, mode_t mode)
{
    return allowed(SystemCall::makeDir) && ::mkdirat(dir, path, mode) == 0;
}

int openBeneath(int dir, const char* component, int flags, mode_t mode)
{
    return retryInterrupted([&] { return ::openat(dir, component, flags | O_NOFOLLOW | O_CLOEXEC, mode); });
}

bool syncFileSystem(int fd)
{
    return allowed(SystemCall::sync) && ::syncfs(fd) == 0;
}

} // namespace sys
