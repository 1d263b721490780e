#pragma once

#include "base/FileDescriptor.h"

#include <dirent.h>
#include <utility>

// Owns one open directory listing and closes it when it goes.
class DirectoryHandle {
public:
    DirectoryHandle() = default;
    explicit DirectoryHandle(const char* path) : dir_(::opendir(path)) {}
    // Lists the directory open on fd, which it takes over.
    explicit DirectoryHandle(FileDescriptor fd);
    DirectoryHandle(DirectoryHandle&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
    DirectoryHandle& operator=(DirectoryHandle&& other) noexcept
    {
        std::swap(dir_, other.dir_);
        return *this;
    }
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    ~DirectoryHandle()
    {
        if (dir_)
            ::closedir(dir_);
    }

    bool valid() const { return dir_ != nullptr; }
    explicit operator bool() const { return valid(); }

    // The next entry in directory order, "." and ".." included; null at the end.
    const dirent* nextWithDots() { return dir_ ? ::readdir(dir_) : nullptr; }

    // The next entry other than "." and ".."; null at the end.
    const dirent* nextWithoutDots();

private:
    DIR* dir_ = nullptr;
};
