#include "packages/FileTransaction.h"

#include "base/DirectoryHandle.h"
#include "base/FileDescriptor.h"
#include "base/System.h"
#include "packages/BeneathPath.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* defaultTemporaryDir = "/ram";
constexpr const char* fallbackTemporaryDir = "/tmp";
constexpr size_t copyChunk = 16384;
// Direct block pointers of an ext2 inode; larger files need indirect blocks.
constexpr uint64_t directBlocks = 12;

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

// What a file of size bytes takes on an ext2 disk: whole blocks and the
// indirect blocks that point at them (single, double, triple).
uint64_t footprint(uint64_t size, uint64_t blockSize)
{
    if (blockSize == 0)
        return size;
    uint64_t blocks = size / blockSize + (size % blockSize != 0);
    uint64_t perBlock = std::max<uint64_t>(blockSize / 4, 1);
    uint64_t pointers = blocks > directBlocks ? blocks - directBlocks : 0;
    uint64_t indirect = 0;
    auto blocksFor = [](uint64_t count, uint64_t per) { return count / per + (count % per != 0); };
    if (pointers > 0) {
        indirect += 1;
        pointers -= std::min(pointers, perBlock);
    }
    if (pointers > 0) {
        uint64_t covered = std::min(pointers, perBlock * perBlock);
        indirect += 1 + blocksFor(covered, perBlock);
        pointers -= covered;
    }
    if (pointers > 0)
        indirect += 1 + blocksFor(pointers, perBlock * perBlock) + blocksFor(pointers, perBlock);
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(blocks + indirect, blockSize, &bytes))
        return UINT64_MAX;
    return bytes;
}

// The highest directory above dir, up to root, on the same file system: the
// staging there lies where a rename can reach every path of that file system.
std::string fileSystemTop(std::string dir, const std::string& root)
{
    struct stat here {};
    if (::stat(dir.c_str(), &here) < 0)
        return dir;
    while (dir != root && dir != "/" && dir != ".") {
        std::string up = parentOf(dir);
        struct stat above {};
        if (up == dir || ::stat(up.c_str(), &above) < 0 || above.st_dev != here.st_dev)
            break;
        dir = up;
    }
    return dir;
}

} // namespace

FileTransaction::FileTransaction(std::string root, std::string database)
    : root_(std::move(root)), database_(std::move(database))
{
}

FileTransaction::~FileTransaction()
{
    if (!switching_)
        removeStaging();
}

void FileTransaction::removeStaging()
{
    for (const auto& [place, own] : stagingDirs_) {
        removeTree(own);
        // Gone once no other transaction stages there.
        ::rmdir(place.c_str());
    }
    stagingDirs_.clear();
}

// This transaction's own directory in the staging place at top, so that
// transactions of one process never take each other's files.
std::string FileTransaction::stagingDir(const std::string& top)
{
    std::string place = (top == "/" ? "" : top) + "/" + stagingName;
    if (auto it = stagingDirs_.find(place); it != stagingDirs_.end())
        return it->second;
    if (::mkdir(place.c_str(), 0700) < 0 && errno != EEXIST)
        return {};
    std::string own = place + "/XXXXXX";
    if (!::mkdtemp(own.data()))
        return {};
    stagingDirs_[place] = own;
    return own;
}

std::string FileTransaction::stagingOn(const std::string& dir)
{
    return stagingDir(fileSystemTop(dir, root_));
}

// The staging directory on the nearest existing directory's file system
// above path when that file system holds the content plus a tenth; the one
// in the default place otherwise. What the commit adds to the target's file
// system later is counted against its room: a block for each directory it
// must make, and the content of a file that goes to the default place.
std::string FileTransaction::temporaryDirFor(const std::string& path, uint64_t sizeHint)
{
    std::string dir = defaultTemporaryDir;
    if (sizeHint > 0) {
        std::string candidate = parentOf(path);
        std::vector<std::string> missing;
        for (;;) {
            struct statfs fs {};
            if (::statfs(candidate.c_str(), &fs) == 0) {
                uint64_t room = freeBytes(fs);
                uint64_t need = footprint(sizeHint, uint64_t(fs.f_bsize));
                struct stat where {};
                ::stat(candidate.c_str(), &where);
                uint64_t& staged = stagedBytes_[where.st_dev];
                for (const auto& newDir : missing)
                    if (plannedDirs_.insert(newDir).second)
                        staged += uint64_t(fs.f_bsize);
                if (need + need / 10 < room - std::min(room, staged))
                    return stagingOn(candidate);
                staged += need;
                if (staged > room) {
                    errno = ENOSPC;
                    return {};
                }
                break;
            }
            if (candidate == "/" || candidate == ".")
                break;
            missing.push_back(candidate);
            candidate = parentOf(candidate);
        }
    } else if (!pathExists(defaultTemporaryDir)) {
        dir = fallbackTemporaryDir;
    }
    return stagingDir(dir);
}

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
    // What lies behind a link in the target is not the target's to remove.
    if (pathExists(path) && staysBeneath(root_, path))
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
        return errno == ENOENT && staysBeneath(root_, path);
    return S_ISDIR(st.st_mode) && staysBeneath(root_, path);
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

bool copyFileInto(const std::string& source, int dir, const std::string& leaf)
{
    struct stat st {};
    if (::stat(source.c_str(), &st) < 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    mode_t mode = st.st_mode & 07777;
    FileDescriptor in = FileDescriptor::open(source.c_str(), O_RDONLY);
    if (!in)
        return false;
    FileDescriptor out(sys::openBeneath(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode));
    if (!out)
        return false;
    // The creation mask must not take bits the temporary file was given.
    ::fchmod(out.get(), mode);
    uint8_t buffer[copyChunk];
    for (;;) {
        ssize_t n = sys::readSome(in.get(), buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            return out.close();
        if (!sys::writeAll(out.get(), buffer, size_t(n)))
            return false;
    }
}

void removeTree(const std::string& path)
{
    if (::unlink(path.c_str()) == 0 || (errno != EISDIR && errno != EPERM))
        return;
    std::vector<std::string> entries;
    {
        DirectoryHandle dir(FileDescriptor(sys::openBeneath(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY)));
        while (const dirent* entry = dir.nextEntry())
            entries.emplace_back(entry->d_name);
    }
    for (const auto& entry : entries)
        removeTree(path + "/" + entry);
    ::rmdir(path.c_str());
}
