#pragma once

#include <cstdint>
#include <utility>

// One block of a snapshot: this header, then the data, in one allocation.
// While the snapshot is built, capacity is the room for data and used the
// bytes written; once the chunk is closed, capacity is the bytes it holds and
// used the read position.
struct SnapshotChunk {
    static constexpr uint32_t expectedMagic = 0x5A0937EB;
    static constexpr uint32_t defaultCapacity = 16000;

    uint32_t magic;
    uint32_t capacity;
    uint32_t used;
    SnapshotChunk* next;

    uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// An in-memory copy of a file or directory tree: for each file, directory
// and symbolic link, in depth-first order, its absolute path, its status
// record and its contents (a regular file's bytes, a link's target). Links
// below the top are kept as links, so that one pointing nowhere, outside
// the tree or back up into it costs nothing; device nodes, pipes and
// sockets are left out. Owns its chunks and frees them when it goes; empty
// when it has none.
class TreeSnapshot {
public:
    TreeSnapshot() = default;
    explicit TreeSnapshot(SnapshotChunk* first) : first_(first) {}
    TreeSnapshot(TreeSnapshot&& other) noexcept : first_(std::exchange(other.first_, nullptr)) {}
    TreeSnapshot& operator=(TreeSnapshot&& other) noexcept
    {
        std::swap(first_, other.first_);
        return *this;
    }
    TreeSnapshot(const TreeSnapshot&) = delete;
    TreeSnapshot& operator=(const TreeSnapshot&) = delete;
    ~TreeSnapshot() { release(); }

    explicit operator bool() const { return first_ != nullptr; }
    SnapshotChunk* first() const { return first_; }

    // Frees every chunk; the snapshot is empty afterwards.
    void release();

private:
    SnapshotChunk* first_ = nullptr;
};

// Copies path and everything below it into memory. The path itself is
// followed when it is a link that leads somewhere. An entry below it that
// cannot be read whole is left out with a "WARNING: couldn't keep" line
// naming it and the cause; the snapshot is empty when the path itself
// cannot be read or memory runs out.
TreeSnapshot takeSnapshot(const char* path);

// Recreates every recorded file, directory and link at its recorded path
// with its mode, owner, group and times. The snapshot is released in every case except
// a first chunk with a bad magic, which is left alone and gives false.
[[nodiscard]] bool restoreSnapshot(TreeSnapshot& snapshot);
