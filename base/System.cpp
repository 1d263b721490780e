#include "base/System.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sys {

namespace {

// False with errno set when a test has this call fail.
bool allowed(SystemCall call)
{
    if (!systemFault)
        return true;
    int error = systemFault(call);
    if (error == 0)
        return true;
    errno = error;
    return false;
}

} // namespace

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
    if (!allowed(SystemCall::write))
        return false;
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

bool seekTo(int fd, off_t offset)
{
    return ::lseek(fd, offset, SEEK_SET) == offset;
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
    int fd;
    do
        fd = ::openat(dir, component, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool syncFileSystem(int fd)
{
    return allowed(SystemCall::sync) && ::syncfs(fd) == 0;
}

} // namespace sys
