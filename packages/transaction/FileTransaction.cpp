#include "packages/transaction/FileTransaction.h"

#include "base/DirectoryHandle.h"
#include "base/FileDescriptor.h"
#include "base/System.h"
#include "packages/transaction/BeneathPath.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* defaultTemporaryDir = "/ram";
constexpr const char* fallbackTemporaryDir = "/tmp";
constexpr size_t copyChunk = 16384;
constexpr size_t shardLimit = 256;
// Inodes left for what the commit makes beside the files and directories
// it counts: the staging's own directories and the records' directories.
constexpr uint64_t inodeReserve = 16;

bool pathExists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Without empty or "." components, so that a directory has one spelling.
bool inPlainForm(const std::string& path)
{
    return path.find("//") == std::string::npos && path.find("/./") == std::string::npos && !path.ends_with("/.")
        && !path.ends_with("/");
}

} // namespace

FileTransaction::FileTransaction(std::string root, std::string database)
    : root_(std::move(root)), database_(std::move(database)), directories_(root_)
{
    creationMask_ = ::umask(0);
    ::umask(creationMask_);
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
    // Looked up afresh: the commit that asks has changed the tree.
    KnownDirectories now(root_);
    const KnownDirectories::Directory& found = now.lookup(dir);
    return stagingDir(found.nearest.empty() ? dir : found.top);
}

// The staging directory on the nearest existing directory's file system
// above path when that file system holds the content plus a tenth; the one
// in the default place otherwise, and always for an empty file. What the
// commit adds to the target's file system later is counted against its
// room: a block and an inode for each directory it must make, and the
// content and the inode of a file that waits in the default place. Every
// file needs its inode on the target wherever it waits, so a file system
// without one left for it refuses the file as full.
FileTransaction::Staging FileTransaction::temporaryDirFor(const std::string& path, uint64_t sizeHint)
{
    std::string parent = parentOf(path);
    const KnownDirectories::Directory& where = directories_.lookup(parent);
    StagingRoom::FileSystem* fs = where.nearest.empty() ? nullptr : room_.on(where.device, where.nearest);
    const char* defaultDir = sizeHint == 0 && !pathExists(defaultTemporaryDir) ? fallbackTemporaryDir : defaultTemporaryDir;
    if (!fs)
        return {stagingDir(defaultDir)};
    uint64_t& staged = stagedBytes_[where.device];
    uint64_t& stagedInodes = stagedInodes_[where.device];
    size_t newDirectories = directories_.countNewMissing(parent);
    staged += fs->blockSize * newDirectories;
    stagedInodes += newDirectories;
    uint64_t need = footprint(sizeHint, fs->blockSize);
    if (sizeHint > 0 && room_.holds(*fs, need + need / 10, staged, 1 + inodeReserve, stagedInodes)) {
        room_.spendFile(*fs, sizeHint);
        if (where.state == KnownDirectories::State::missing && inPlainForm(path) && isBeneath(root_, path)
            && path.compare(0, database_.size() + 1, database_ + "/") != 0)
            return {treeDirFor(parent, where), true};
        return {shardFor(stagingDir(where.top), parent, *fs)};
    }
    staged += need;
    stagedInodes += 1;
    if (!room_.holds(*fs, 0, staged, inodeReserve, stagedInodes) || staged > fs->free) {
        errno = ENOSPC;
        return {};
    }
    return {stagingDir(defaultDir)};
}

// The tree is named after the highest missing directory on the way to
// parent; its directories are made as the files come, the staging's own
// directories with the mode the commit would give them.
std::string FileTransaction::treeDirFor(const std::string& parent, const KnownDirectories::Directory& where)
{
    std::string top = parent;
    while (directories_.lookup(parentOf(top)).state == KnownDirectories::State::missing)
        top = parentOf(top);
    auto found = trees_.find(top);
    if (found == trees_.end()) {
        std::string staging = stagingDir(where.top);
        if (staging.empty())
            return {};
        found = trees_.emplace(top, staging + "/t" + std::to_string(trees_.size())).first;
    }
    for (size_t at = top.size();;) {
        std::string dir = found->second + parent.substr(top.size(), at - top.size());
        if (!treeDirsMade_.contains(dir)) {
            if (::mkdir(dir.c_str(), 0777) < 0 && errno != EEXIST)
                return {};
            treeDirsMade_.insert(dir);
        }
        if (at >= parent.size())
            return dir;
        at = std::min(parent.find('/', at + 1), parent.size());
    }
}

// A directory of its own in the staging for the files of each target
// directory (up to shardLimit, then shared in turn): an entry is made and
// found in a directory that holds about as many as its target will, and not
// in one holding every file of the package.
std::string FileTransaction::shardFor(const std::string& staging, const std::string& parent, StagingRoom::FileSystem& fs)
{
    if (staging.empty())
        return staging;
    auto [it, added] = shardOf_.try_emplace(parent, shardOf_.size() % shardLimit);
    std::string shard = staging + "/" + std::to_string(it->second);
    if (shardsMade_.insert(shard).second) {
        if (::mkdir(shard.c_str(), 0700) < 0 && errno != EEXIST) {
            shardsMade_.erase(shard);
            return {};
        }
        room_.spendDirectory(fs);
    }
    return shard;
}

// As the free function judges it, from what is known of the directories on
// the way: the components as the commit will open them, the last one never
// followed.
bool FileTransaction::staysBeneath(const std::string& path)
{
    if (!isBeneath(root_, path))
        return ::staysBeneath(root_, path);
    std::vector<std::string> parts = componentsBelow(root_, path);
    if (parts.empty())
        return true;
    if (parts.back() == "..")
        return false;
    std::string parent = root_;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        parent += "/" + parts[i];
        if (directories_.lookup(parent).state != KnownDirectories::State::blocked)
            continue;
        // A file or a link on the way that the commit removes before it
        // places anything gives way to a directory it makes.
        auto it = operations_.find(parent);
        return parts[i] != ".." && it != operations_.end() && it->second.kind == FileOperationKind::remove;
    }
    return true;
}

bool FileTransaction::reserves(const std::string& path) const
{
    std::vector<std::string> parts = componentsBelow(root_, path);
    if (std::find(parts.begin(), parts.end(), stagingName) != parts.end())
        return true;
    std::vector<std::string> database = componentsBelow(root_, database_);
    size_t shared = std::min(parts.size(), database.size());
    return isBeneath(root_, path) && std::equal(parts.begin(), parts.begin() + ptrdiff_t(shared), database.begin());
}

void FileTransaction::noteGrowth(dev_t device, uint64_t from, uint64_t to)
{
    room_.spendGrowth(device, from, to);
}

void FileTransaction::setOperation(const std::string& path, FileOperationKind kind, std::string argument)
{
    auto [it, inserted] = operations_.try_emplace(path, FileOperation {kind, {}});
    if (!inserted && it->second.kind == FileOperationKind::newFile)
        ::unlink(it->second.argument.c_str());
    it->second = FileOperation {kind, std::move(argument)};
}

StagedFile FileTransaction::stageFile(const std::string& path, uint64_t sizeHint, mode_t mode)
{
    Staging staging = temporaryDirFor(path, sizeHint);
    if (staging.dir.empty())
        return {};
    StagedFile staged;
    // The staging directories are this transaction's own: a counter names
    // the temporary files apart, and a file in a staged tree has its own
    // name, which an earlier file of the same path gives up.
    if (staging.ownName) {
        staged.temporary = staging.dir + "/" + path.substr(path.rfind('/') + 1);
        staged.flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    } else {
        staged.temporary = staging.dir + "/tmp" + std::to_string(temporaryCount_++);
        staged.flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    }
    staged.mode = mode == 0 ? 0600 : mode & 07777;
    // Bits the creation mask would take are given by a change of mode.
    staged.changeMode = (staged.mode & ~mode_t(0777)) != 0 || (staged.mode & creationMask_) != 0;
    setOperation(path, FileOperationKind::newFile, staged.temporary);
    operations_.at(path).inTree = staging.ownName;
    return staged;
}

FileDescriptor makeStagedFile(const StagedFile& staged)
{
    FileDescriptor fd(::open(staged.temporary.c_str(), staged.flags, staged.changeMode ? 0600 : staged.mode));
    if (fd && staged.changeMode && ::fchmod(fd.get(), staged.mode) < 0)
        return {};
    return fd;
}

std::unique_ptr<OutputFile> FileTransaction::createFile(const std::string& path, uint64_t sizeHint, mode_t mode)
{
    auto out = std::make_unique<OutputFile>();
    StagedFile staged = stageFile(path, sizeHint, mode);
    if (staged.temporary.empty())
        return out;
    // The content goes through the descriptor that made the file.
    FileDescriptor fd = makeStagedFile(staged);
    if (fd)
        out->adopt(std::move(fd));
    return out;
}

void FileTransaction::scheduleRemove(const std::string& path)
{
    // What lies behind a link in the target is not the target's to remove.
    if (pathExists(path) && ::staysBeneath(root_, path)) {
        setOperation(path, FileOperationKind::remove, {});
        return;
    }
    // A file in a staged tree would go into place with its tree.
    if (auto it = operations_.find(path); it != operations_.end()) {
        if (it->second.inTree)
            ::unlink(it->second.argument.c_str());
        operations_.erase(it);
    }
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
        return errno == ENOENT && ::staysBeneath(root_, path);
    return S_ISDIR(st.st_mode) && ::staysBeneath(root_, path);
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
        while (const dirent* entry = dir.nextWithoutDots())
            entries.emplace_back(entry->d_name);
    }
    for (const auto& entry : entries)
        removeTree(path + "/" + entry);
    ::rmdir(path.c_str());
}
