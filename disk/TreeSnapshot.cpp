/*
 * Copies a file or directory tree into a chain of heap chunks and later recreates it at the same
 * paths. A record is a path with its terminating zero, the raw struct stat and, for a regular
 * file, st_size bytes of contents, so writer and reader must agree on this order. A directory is
 * recorded before its entries, which lets the restore create parents first. While a chunk is
 * filled, used counts the bytes written; closing it moves that count to capacity and turns used
 * into the read position, so a chain can be read only once.
 */
#include "disk/TreeSnapshot.h"

#include "base/DirectoryHandle.h"
#include "base/FileDescriptor.h"
#include "base/System.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

// Appends records to a chain of chunks.
class SnapshotWriter {
public:
    explicit SnapshotWriter(SnapshotChunk* first) : current_(first) {}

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

    // Reads the file to its end straight into the chunks; false on a read
    // error or when the file does not hold exactly expected bytes.
    bool appendContents(int fd, uint64_t expected)
    {
        uint64_t total = 0;
        for (;;) {
            if (room() == 0 && !link(SnapshotChunk::defaultCapacity))
                return false;
            ssize_t got = sys::readSome(fd, current_->data() + current_->used, room());
            if (got < 0)
                return false;
            // The restore relies on st_size to find the next record, so a file that grew or shrank
            // since its stat must fail here.
            if (got == 0)
                return total == expected;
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

// Because stat follows symbolic links, a link is stored as the file or directory it points to.
// Other kinds, such as devices and sockets, are passed over without an error. A failure can leave
// half a record in the chain, which takeSnapshot then discards.
bool collect(SnapshotWriter& writer, const char* path)
{
    struct stat st {};
    if (stat(path, &st) < 0)
        return false;
    if (S_ISREG(st.st_mode)) {
        FileDescriptor file(sys::openFile(path, O_RDONLY));
        return file && writer.appendPath(path) && writer.append(&st, sizeof st)
            && writer.appendContents(file.get(), uint64_t(st.st_size));
    }
    if (!S_ISDIR(st.st_mode))
        return true;
    DirectoryHandle directory(path);
    if (!directory || !writer.appendPath(path) || !writer.append(&st, sizeof st))
        return false;
    char entryPath[PATH_MAX];
    while (const dirent* entry = directory.nextWithoutDots()) {
        // A shortened path could name a different file, so it ends the snapshot.
        if (snprintf(entryPath, sizeof entryPath, "%s/%s", path, entry->d_name) >= int(sizeof entryPath))
            return false;
        if (!collect(writer, entryPath))
            return false;
    }
    return true;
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
    // Contents go straight from the chunks to the file; a length of 0 while bytes are left means
    // that the chain ended early.
    for (uint64_t left = uint64_t(st.st_size); left > 0;) {
        const uint8_t* piece = nullptr;
        size_t length = reader.takePiece(left, piece);
        if (length == 0 || !sys::writeAll(file.get(), piece, length))
            return false;
        left -= length;
    }
    [[maybe_unused]] int ignored = fchown(file.get(), st.st_uid, st.st_gid);
    fchmod(file.get(), st.st_mode & 07777);
    file.close();
    utimbuf times {st.st_atime, st.st_mtime};
    // Set after the last write, which would otherwise replace the old modification time.
    utime(path, &times);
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
        } else if (S_ISDIR(st.st_mode)) {
            // A directory that already exists also ends the restore, so callers may create the
            // parents of the snapshot's top path but not that path itself.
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
