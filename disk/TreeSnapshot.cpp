#include "disk/TreeSnapshot.h"

#include "base/DirectoryHandle.h"
#include "base/FileDescriptor.h"
#include "base/System.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

SnapshotChunk* newChunk(uint32_t capacity)
{
    auto* chunk = static_cast<SnapshotChunk*>(malloc(sizeof(SnapshotChunk) + capacity));
    if (!chunk)
        return nullptr;
    *chunk = {SnapshotChunk::expectedMagic, capacity, 0, nullptr};
    return chunk;
}

// From now on the chunk is read: it holds what was written, read from the start.
void closeChunk(SnapshotChunk* chunk)
{
    chunk->capacity = chunk->used;
    chunk->used = 0;
}

// Appends records to a chain of chunks. Every append is false only when
// memory ran out.
class SnapshotWriter {
public:
    explicit SnapshotWriter(SnapshotChunk* first) : current_(first) {}

    // Where the next record starts, so that a record that cannot be
    // finished is taken back whole.
    struct Mark {
        SnapshotChunk* chunk;
        uint32_t capacity;
        uint32_t used;
    };

    Mark mark() const { return {current_, current_->capacity, current_->used}; }

    void rewind(const Mark& mark)
    {
        SnapshotChunk* chunk = std::exchange(mark.chunk->next, nullptr);
        while (chunk) {
            free(std::exchange(chunk, chunk->next));
        }
        current_ = mark.chunk;
        current_->capacity = mark.capacity;
        current_->used = mark.used;
    }

    // A path never spans two chunks, so that it can be read in place.
    bool appendPath(const char* path)
    {
        uint32_t size = uint32_t(strlen(path) + 1);
        // With 10 bytes of room, a path of 30 bytes including its zero gets a new chunk of exactly
        // 30, and closing the old chunk cuts off the unused 10.
        if (room() < size && !link(size))
            return false;
        memcpy(current_->data() + current_->used, path, size);
        current_->used += size;
        return true;
    }

    bool append(const void* bytes, size_t size)
    {
        auto* from = static_cast<const uint8_t*>(bytes);
        while (size > 0) {
            // Unlike a path, these bytes may be split between chunks, which is why the reader
            // copies a struct stat out piece by piece.
            if (room() == 0 && !link(SnapshotChunk::defaultCapacity))
                return false;
            uint32_t piece = uint32_t(size < room() ? size : room());
            memcpy(current_->data() + current_->used, from, piece);
            current_->used += piece;
            from += piece;
            size -= piece;
        }
        return true;
    }

    enum class Contents { whole, noMemory, readFailed, sizeChanged };

    // Reads the file to its end straight into the chunks, which must give
    // exactly expected bytes.
    Contents appendContents(int fd, uint64_t expected)
    {
        uint64_t total = 0;
        for (;;) {
            if (room() == 0 && !link(SnapshotChunk::defaultCapacity))
                return Contents::noMemory;
            ssize_t got = sys::readSome(fd, current_->data() + current_->used, room());
            if (got < 0)
                return Contents::readFailed;
            if (got == 0)
                return total == expected ? Contents::whole : Contents::sizeChanged;
            current_->used += uint32_t(got);
            total += uint64_t(got);
        }
    }

    // The last chunk has no successor whose linking would close it, so it must be closed here
    // before the chain is read.
    void finish() { closeChunk(current_); }

private:
    uint32_t room() const { return current_->capacity - current_->used; }

    bool link(uint32_t capacity)
    {
        SnapshotChunk* chunk = newChunk(capacity);
        // Allocation comes first, so a failure leaves the chain as it was.
        if (!chunk)
            return false;
        current_->next = chunk;
        closeChunk(current_);
        current_ = chunk;
        return true;
    }

    SnapshotChunk* current_;
};

// What collecting one entry came to. An entry that cannot be read is left
// out of the snapshot with a line naming it, so that one bad file does not
// cost the rest of the store; only running out of memory ends the snapshot.
enum class Collected { kept, skipped, noMemory };

Collected skip(const char* path, const char* cause)
{
    printf("\nWARNING: couldn't keep %s: %s\n", path, cause);
    fflush(stdout);
    return Collected::skipped;
}

Collected collectEntry(SnapshotWriter& writer, const char* path, struct stat& st);

// A regular file: its path, its status and its contents.
Collected collectFile(SnapshotWriter& writer, const char* path, const struct stat& st)
{
    FileDescriptor file(sys::openFile(path, O_RDONLY));
    if (!file)
        return skip(path, strerror(errno));
    SnapshotWriter::Mark start = writer.mark();
    if (!writer.appendPath(path) || !writer.append(&st, sizeof st))
        return Collected::noMemory;
    SnapshotWriter::Contents contents = writer.appendContents(file.get(), uint64_t(st.st_size));
    if (contents == SnapshotWriter::Contents::whole)
        return Collected::kept;
    int error = errno;
    writer.rewind(start);
    if (contents == SnapshotWriter::Contents::noMemory)
        return Collected::noMemory;
    return skip(path, contents == SnapshotWriter::Contents::readFailed ? strerror(error) : "it changed while it was read");
}

// A symbolic link stays one: its target is its contents, as the link holds
// it. Whatever it points to belongs to the old system, or to no system at
// all, and may not even exist.
Collected collectLink(SnapshotWriter& writer, const char* path, struct stat st)
{
    char target[PATH_MAX];
    ssize_t length = readlink(path, target, sizeof target);
    if (length < 0)
        return skip(path, strerror(errno));
    if (size_t(length) == sizeof target)
        return skip(path, "its target is too long");
    st.st_size = length;
    if (!writer.appendPath(path) || !writer.append(&st, sizeof st) || !writer.append(target, size_t(length)))
        return Collected::noMemory;
    return Collected::kept;
}

Collected collectDirectory(SnapshotWriter& writer, const char* path, const struct stat& st)
{
    DirectoryHandle directory(path);
    if (!directory)
        return skip(path, strerror(errno));
    if (!writer.appendPath(path) || !writer.append(&st, sizeof st))
        return Collected::noMemory;
    char entryPath[PATH_MAX];
    while (const dirent* entry = directory.nextWithoutDots()) {
        if (snprintf(entryPath, sizeof entryPath, "%s/%s", path, entry->d_name) >= int(sizeof entryPath)) {
            skip(entryPath, "its path is too long");
            continue;
        }
        struct stat entryStatus {};
        if (lstat(entryPath, &entryStatus) < 0) {
            skip(entryPath, strerror(errno));
            continue;
        }
        if (collectEntry(writer, entryPath, entryStatus) == Collected::noMemory)
            return Collected::noMemory;
    }
    return Collected::kept;
}

// Device nodes, pipes and sockets are left out.
Collected collectEntry(SnapshotWriter& writer, const char* path, struct stat& st)
{
    if (S_ISREG(st.st_mode))
        return collectFile(writer, path, st);
    if (S_ISLNK(st.st_mode))
        return collectLink(writer, path, st);
    if (S_ISDIR(st.st_mode))
        return collectDirectory(writer, path, st);
    return Collected::kept;
}

// The snapshot's own path is followed when it is a link, so that a store
// kept behind one is kept with its contents; a link that leads nowhere is
// kept as a link. Below it, every link is kept as a link. False when the
// path cannot be read at all or memory ran out.
bool collect(SnapshotWriter& writer, const char* path)
{
    struct stat st {};
    if (stat(path, &st) < 0 && (lstat(path, &st) < 0 || !S_ISLNK(st.st_mode)))
        return false;
    return collectEntry(writer, path, st) == Collected::kept;
}

// Reads records from a finished chain, passing over exhausted chunks.
class SnapshotReader {
public:
    explicit SnapshotReader(SnapshotChunk* first) : current_(first) { skipExhausted(); }

    bool atEnd() const { return !current_; }

    const char* takePath()
    {
        // The result points into the chunk and remains valid until the snapshot is released, even
        // when the reader moves on to the next chunk.
        auto* path = reinterpret_cast<const char*>(current_->data() + current_->used);
        size_t length = strnlen(path, current_->capacity - current_->used);
        current_->used += uint32_t(length < current_->capacity - current_->used ? length + 1 : length);
        skipExhausted();
        return path;
    }

    bool take(void* bytes, size_t size)
    {
        auto* to = static_cast<uint8_t*>(bytes);
        while (size > 0) {
            const uint8_t* piece = nullptr;
            size_t length = takePiece(size, piece);
            if (length == 0)
                return false;
            memcpy(to, piece, length);
            to += length;
            size -= length;
        }
        return true;
    }

    // The next at most size bytes that lie in one chunk; 0 at the end.
    size_t takePiece(uint64_t size, const uint8_t*& piece)
    {
        if (!current_)
            return 0;
        uint32_t left = current_->capacity - current_->used;
        size_t length = size_t(size < left ? size : left);
        piece = current_->data() + current_->used;
        current_->used += uint32_t(length);
        skipExhausted();
        return length;
    }

private:
    // Keeps the rule that current_ is either null or has at least one unread byte. Hence atEnd is
    // exact, and takePiece gives 0 for a nonzero size only at the end of the chain.
    void skipExhausted()
    {
        while (current_ && current_->used >= current_->capacity)
            current_ = current_->next;
    }

    SnapshotChunk* current_;
};

void restoreAttributes(const char* path, const struct stat& st)
{
    // The owner first: changing it clears set-user and set-group bits.
    [[maybe_unused]] int ignored = chown(path, st.st_uid, st.st_gid);
    // The mask removes the file type bits: 0100644 becomes 0644.
    chmod(path, st.st_mode & 07777);
    utimbuf times {st.st_atime, st.st_mtime};
    utime(path, &times);
}

bool restoreFile(SnapshotReader& reader, const char* path, const struct stat& st)
{
    // The target tree is new, so nothing is truncated; created private until
    // its own mode is set below.
    FileDescriptor file(sys::openFile(path, O_WRONLY | O_CREAT, 0600));
    if (!file)
        return false;
    for (uint64_t left = uint64_t(st.st_size); left > 0;) {
        const uint8_t* piece = nullptr;
        size_t length = reader.takePiece(left, piece);
        if (length == 0 || !sys::writeAll(file.get(), piece, length))
            return false;
        left -= length;
    }
    [[maybe_unused]] int ignored = fchown(file.get(), st.st_uid, st.st_gid);
    fchmod(file.get(), st.st_mode & 07777);
    // A failed close can be the first news of a write that did not land.
    bool closed = file.close();
    utimbuf times {st.st_atime, st.st_mtime};
    utime(path, &times);
    return closed;
}

bool restoreLink(SnapshotReader& reader, const char* path, const struct stat& st)
{
    std::string target;
    for (uint64_t left = uint64_t(st.st_size); left > 0;) {
        const uint8_t* piece = nullptr;
        size_t length = reader.takePiece(left, piece);
        if (length == 0)
            return false;
        target.append(reinterpret_cast<const char*>(piece), length);
        left -= length;
    }
    if (symlink(target.c_str(), path) < 0)
        return false;
    // A link has no mode of its own; its owner and times are its own, not
    // those of what it points to.
    [[maybe_unused]] int ignored = lchown(path, st.st_uid, st.st_gid);
    const timespec times[2] = {{st.st_atime, 0}, {st.st_mtime, 0}};
    utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW);
    return true;
}

bool restoreRecords(SnapshotReader& reader)
{
    while (!reader.atEnd()) {
        const char* path = reader.takePath();
        struct stat st {};
        if (!reader.take(&st, sizeof st))
            return false;
        if (S_ISREG(st.st_mode)) {
            if (!restoreFile(reader, path, st))
                return false;
        } else if (S_ISLNK(st.st_mode)) {
            if (!restoreLink(reader, path, st))
                return false;
        } else if (S_ISDIR(st.st_mode)) {
            if (mkdir(path, 0700) < 0)
                return false;
            restoreAttributes(path, st);
        }
    }
    return true;
}

} // namespace

TreeSnapshot takeSnapshot(const char* path)
{
    TreeSnapshot snapshot(newChunk(SnapshotChunk::defaultCapacity));
    if (!snapshot)
        return snapshot;
    SnapshotWriter writer(snapshot.first());
    if (!collect(writer, path)) {
        // Partial data is never handed out: the caller gets either the complete tree or a null
        // snapshot.
        snapshot.release();
        return snapshot;
    }
    writer.finish();
    return snapshot;
}

bool restoreSnapshot(TreeSnapshot& snapshot)
{
    if (!snapshot || snapshot.first()->magic != SnapshotChunk::expectedMagic)
        return false;
    SnapshotReader reader(snapshot.first());
    bool restored = restoreRecords(reader);
    // Released whatever the outcome, since reading has used up the positions; a second restore
    // returns false.
    snapshot.release();
    return restored;
}

void TreeSnapshot::release()
{
    // Emptying first_ beforehand makes the snapshot test as null and a repeated release do
    // nothing.
    SnapshotChunk* chunk = std::exchange(first_, nullptr);
    while (chunk) {
        SnapshotChunk* next = chunk->next;
        *chunk = {};
        free(chunk);
        chunk = next;
    }
}
