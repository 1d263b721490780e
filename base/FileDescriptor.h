#pragma once

#include <sys/types.h>
#include <utility>

// Owns one open descriptor and closes it when it goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    // Opens path (close-on-exec); an invalid descriptor with errno set on failure.
    static FileDescriptor open(const char* path, int flags, mode_t mode = 0);

    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int get() const { return fd_; }

    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

    // Closes now and reports whether the close succeeded.
    [[nodiscard]] bool close();

private:
    int fd_ = -1;
};

// Both ends of a pipe(2), close-on-exec.
struct PipeEnds {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};
[[nodiscard]] bool makePipe(PipeEnds& ends);
