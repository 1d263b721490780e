#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// System calls wrapped once: EINTR is retried here and short transfers are
// completed here, so no caller ever loops for them again. Failures keep errno.
namespace sys {

// One read of at most size bytes; the count, 0 at end of input, or -1.
ssize_t readSome(int fd, void* buffer, size_t size);

// Reads until size bytes have arrived or input ends; the count or -1.
ssize_t readFull(int fd, void* buffer, size_t size);

// Writes all bytes; false on an error or a write that takes nothing.
bool writeAll(int fd, const void* data, size_t size);

// Writes all bytes at the given offset; false on an error or a write that takes nothing.
bool writeAllAt(int fd, const void* data, size_t size, off_t offset);

// open(2) retried after EINTR; -1 on failure.
int openFile(const char* path, int flags, mode_t mode = 0);

// waitpid(2) retried after EINTR; the pid or -1.
pid_t waitForChild(pid_t pid, int* status, int options = 0);

// The size in bytes of a block device (BLKGETSIZE64) or of a regular file; -1 on failure.
int64_t deviceSize(int fd);

} // namespace sys
