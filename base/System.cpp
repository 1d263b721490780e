#include "base/System.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sys {

ssize_t readSome(int fd, void* buffer, size_t size)
{
    ssize_t n;
    do
        n = ::read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t readFull(int fd, void* buffer, size_t size)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = readSome(fd, bytes + done, size - done);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += size_t(n);
    }
    return ssize_t(done);
}

// Repeats a one-shot write until every byte is taken: again after EINTR, and
// stopping on any other error or on a write that takes nothing.
template <typename WriteOnce>
static bool writeWhole(const void* data, size_t size, WriteOnce writeOnce)
{
    auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = writeOnce(bytes + done, size - done, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool writeAll(int fd, const void* data, size_t size)
{
    return writeWhole(data, size, [fd](const uint8_t* bytes, size_t count, size_t) { return ::write(fd, bytes, count); });
}

bool writeAllAt(int fd, const void* data, size_t size, off_t offset)
{
    return writeWhole(data, size, [fd, offset](const uint8_t* bytes, size_t count, size_t done) {
        return ::pwrite(fd, bytes, count, offset + off_t(done));
    });
}

int openFile(const char* path, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

pid_t waitForChild(pid_t pid, int* status, int options)
{
    pid_t result;
    do
        result = ::waitpid(pid, status, options);
    while (result < 0 && errno == EINTR);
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

} // namespace sys
