#include "packages/FileTransaction.h"

#include "base/DirectoryHandle.h"
#include "base/FileDescriptor.h"
#include "base/System.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

constexpr const char* defaultTemporaryDir = "/ram";
constexpr const char* fallbackTemporaryDir = "/tmp";
constexpr size_t copyChunk = 16384;

bool pathExists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Free bytes of a file system, saturated instead of wrapped, so that a huge
// file system is judged by its true room.
uint64_t freeBytes(const struct statfs& fs)
{
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(uint64_t(fs.f_bsize), uint64_t(fs.f_bfree), &bytes))
        return UINT64_MAX;
    return bytes;
}

} // namespace

// The nearest existing directory above path when its file system holds the
// content plus a tenth; the default place otherwise. A file that goes to the
// default place although its target's file system was found is counted
// against that file system's room, since the commit must copy it there.
std::string FileTransaction::temporaryDirFor(const std::string& path, uint64_t sizeHint)
{
    std::string dir = defaultTemporaryDir;
    if (sizeHint > 0) {
        std::string candidate = parentOf(path);
        for (;;) {
            struct statfs fs {};
            if (::statfs(candidate.c_str(), &fs) == 0) {
                uint64_t room = freeBytes(fs);
                struct stat where {};
                ::stat(candidate.c_str(), &where);
                uint64_t& staged = stagedBytes_[where.st_dev];
                if (sizeHint + sizeHint / 10 < room - std::min(room, staged))
                    return candidate;
                staged += sizeHint;
                if (staged > room) {
                    errno = ENOSPC;
                    return {};
                }
                break;
            }
            if (candidate == "/" || candidate == ".")
                break;
            candidate = parentOf(candidate);
        }
    } else if (!pathExists(defaultTemporaryDir)) {
        dir = fallbackTemporaryDir;
    }
    return dir;
}

namespace {

// Deletes key, or when it is a directory its entries that do not begin with
// a dot and then the directory itself (which stays when that left it not empty).
void removePath(const std::string& key)
{
    if (::unlink(key.c_str()) == 0 || errno != EISDIR)
        return;
    {
        DirectoryHandle dir(key.c_str());
        if (!dir)
            return;
        while (const dirent* entry = dir.next())
            if (entry->d_name[0] != '\0' && entry->d_name[0] != '.')
                ::unlink((key + "/" + entry->d_name).c_str());
    }
    ::rmdir(key.c_str());
}

void makeLink(const std::string& key, const std::string& target)
{
    makeDirs(parentOf(key));
    ::unlink(key.c_str());
    if (::symlink(target.c_str(), key.c_str()) < 0)
        perror("symlink");
}

void moveIntoPlace(const std::string& key, const std::string& source)
{
    makeDirs(parentOf(key));
    if (::rename(source.c_str(), key.c_str()) == 0)
        return;
    // Across file systems a move is a copy; the source goes once the copy is
    // whole, or a kept copy would linger in the target and staged content
    // would fill "/ram".
    if (errno != EXDEV)
        perror("rename");
    else if (copyFile(source, key))
        ::unlink(source.c_str());
}

} // namespace

void FileTransaction::setOperation(const std::string& path, FileOperationKind kind, std::string argument)
{
    auto [it, inserted] = operations_.try_emplace(path, FileOperation {kind, {}});
    if (!inserted && it->second.kind == FileOperationKind::newFile)
        ::unlink(it->second.argument.c_str());
    it->second = FileOperation {kind, std::move(argument)};
}

std::unique_ptr<OutputFile> FileTransaction::createFile(const std::string& path, uint64_t sizeHint, mode_t mode)
{
    auto out = std::make_unique<OutputFile>();
    std::string dir = temporaryDirFor(path, sizeHint);
    if (dir.empty())
        return out;
    std::string temporary = dir + "/tmpXXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return out;
    ::close(fd);
    if (mode != 0)
        ::chmod(temporary.c_str(), mode & 07777);
    setOperation(path, FileOperationKind::newFile, temporary);
    out->open(temporary.c_str());
    return out;
}

void FileTransaction::scheduleRemove(const std::string& path)
{
    if (pathExists(path))
        setOperation(path, FileOperationKind::remove, {});
    else
        operations_.erase(path);
}

void FileTransaction::scheduleMove(const std::string& source, const std::string& destination)
{
    setOperation(destination, FileOperationKind::move, source);
}

void FileTransaction::scheduleSymlink(const std::string& target, const std::string& linkPath)
{
    setOperation(linkPath, FileOperationKind::symbolicLink, target);
}

bool FileTransaction::claimDirectory(const std::string& path)
{
    auto it = operations_.find(path);
    if (it != operations_.end()) {
        if (it->second.kind != FileOperationKind::remove)
            return false;
        operations_.erase(it);
    }
    // A link is not taken for a directory: what lies behind it may be
    // outside the target.
    struct stat st {};
    if (::lstat(path.c_str(), &st) < 0)
        return errno == ENOENT;
    return S_ISDIR(st.st_mode);
}

void FileTransaction::commit()
{
    for (const auto& [key, operation] : operations_) {
        if (operation.kind == FileOperationKind::remove)
            removePath(key);
        else if (operation.kind == FileOperationKind::symbolicLink)
            makeLink(key, operation.argument);
    }
    for (const auto& [key, operation] : operations_)
        if (operation.kind == FileOperationKind::move || operation.kind == FileOperationKind::newFile)
            moveIntoPlace(key, operation.argument);
}

void makeDirs(const std::string& path)
{
    if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST)
        return;
    makeDirs(parentOf(path));
    ::mkdir(path.c_str(), 0777);
}

std::string parentOf(const std::string& path)
{
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return ".";
    size_t slash = path.rfind('/', end);
    if (slash == std::string::npos)
        return ".";
    size_t last = path.find_last_not_of('/', slash);
    return last == std::string::npos ? "/" : path.substr(0, last + 1);
}

bool copyFile(const std::string& source, const std::string& destination)
{
    struct stat st {};
    if (::stat(source.c_str(), &st) < 0 || !S_ISREG(st.st_mode))
        return false;
    mode_t mode = st.st_mode & 07777;
    FileDescriptor out = FileDescriptor::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    FileDescriptor in = FileDescriptor::open(source.c_str(), O_RDONLY);
    if (!out || !in)
        return false;
    // The creation mask must not take bits the temporary file was given.
    ::fchmod(out.get(), mode);
    uint8_t buffer[copyChunk];
    for (;;) {
        ssize_t n = sys::readSome(in.get(), buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!sys::writeAll(out.get(), buffer, size_t(n)))
            return false;
    }
}
