#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <sys/types.h>

struct pollfd;

// System calls wrapped once: EINTR is retried here and short transfers are
// completed here, so no caller ever loops for them again. Failures keep errno.
namespace sys {

// One read of at most size bytes; the count, 0 at end of input, or -1.
[[nodiscard]] ssize_t readSome(int fd, void* buffer, size_t size);

// Reads until size bytes have arrived or input ends; the count or -1.
[[nodiscard]] ssize_t readFull(int fd, void* buffer, size_t size);

// Writes all bytes; false on an error or a write that takes nothing.
[[nodiscard]] bool writeAll(int fd, const void* data, size_t size);

// Writes all bytes at the given offset; false on an error or a write that takes nothing.
[[nodiscard]] bool writeAllAt(int fd, const void* data, size_t size, off_t offset);

// Moves fd's offset to offset from the start; false with errno set.
[[nodiscard]] bool seekTo(int fd, off_t offset);

// open(2) retried after EINTR; -1 on failure.
[[nodiscard]] int openFile(const char* path, int flags, mode_t mode = 0);

// waitpid(2) retried after EINTR; the pid or -1.
pid_t waitForChild(pid_t pid, int* status, int options = 0);

// One datagram to the given address (sendto(2)); the count sent or -1.
[[nodiscard]] ssize_t sendTo(int fd, const void* data, size_t size, const sockaddr* to, socklen_t toLength);

// Every message of the batch (sendmmsg(2)), again with the rest after a
// partial send; false on an error or a send that takes nothing.
[[nodiscard]] bool sendMessages(int fd, mmsghdr* messages, unsigned count);

// One datagram into the buffer (recvfrom(2)); its length, which MSG_TRUNC
// in flags makes the datagram's full length even when it was cut, or -1.
// from may be null.
[[nodiscard]] ssize_t receiveFrom(int fd, void* buffer, size_t size, int flags, sockaddr* from, socklen_t* fromLength);

// As many waiting datagrams as are there, up to count, without waiting
// (recvmmsg(2) with MSG_DONTWAIT); the number read, 0 when none was
// waiting, or -1.
[[nodiscard]] int receiveWaitingMessages(int fd, mmsghdr* messages, unsigned count);

// Waits up to micros for the descriptors: poll(2), again with the time left
// after a signal. The number ready, 0 when the time ran out, -1 on failure.
[[nodiscard]] int pollFor(pollfd* fds, size_t count, int64_t micros);

// The same wait through select(2), for the installer's link: marks each of
// the count descriptors that became readable in ready.
[[nodiscard]] int selectReadable(const int* fds, int count, int64_t micros, bool* ready);

// The size in bytes of a block device (BLKGETSIZE64) or of a regular file; -1 on failure.
[[nodiscard]] int64_t deviceSize(int fd);

// The calls through which the package manager changes a target tree. Each
// returns false (or -1) with errno set; paths are taken relative to the
// directory descriptor, as with the *at(2) calls.
// With flags (RENAME_NOREPLACE) this is renameat2(2).
[[nodiscard]] bool renameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags = 0);
[[nodiscard]] bool linkAt(int fromDir, const char* from, int toDir, const char* to);
[[nodiscard]] bool symlinkAt(const char* target, int dir, const char* path);
bool unlinkAt(int dir, const char* path, int flags = 0);
[[nodiscard]] bool makeDirAt(int dir, const char* path, mode_t mode);
// Opens one path component below dir, never following a symbolic link at it.
[[nodiscard]] int openBeneath(int dir, const char* component, int flags, mode_t mode = 0);
// Makes every change to the file system holding fd durable (syncfs(2)).
[[nodiscard]] bool syncFileSystem(int fd);

// The seam through which tests inject faults: a test build defines
// systemFault, which is asked before each call of these kinds and either
// answers 0 (go on), an error number (the call fails with it, nothing done)
// or ends the process there. The installer does not define it, so there
// every call goes straight to the system.
enum class SystemCall { write, rename, link, symlink, unlink, makeDir, sync };

} // namespace sys

extern "C" int systemFault(sys::SystemCall call) __attribute__((weak));

namespace sys {

} // namespace sys
