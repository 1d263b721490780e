#include "tools/tpk/FilesPart.h"

#include "base/DirectoryHandle.h"
#include "base/System.h"
#include "base/TextOrder.h"
#include "packages/format/FileEntry.h"
#include "packages/format/PartReader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

namespace {

struct FoundFile {
    mode_t mode;
    uint64_t size;
};

// Links and special files have no place in a package. A real tree may hold
// thousands of them, so only the first few are named and the rest counted.
class LeftOut {
public:
    void note(const std::string& path)
    {
        if (++count_ <= named)
            fprintf(stderr, "tpk: warning: %s is not a regular file; left out\n", path.c_str());
    }
    void report() const
    {
        if (count_ > named) {
            size_t more = count_ - named;
            fprintf(stderr, "tpk: warning: %zu more %s; left out\n", more,
                    more == 1 ? "entry is not a regular file" : "entries are not regular files");
        }
    }

private:
    static constexpr size_t named = 5;
    size_t count_ = 0;
};

bool collect(const std::string& folder, const std::string& prefix, TextMap<FoundFile>& files, LeftOut& leftOut)
{
    DirectoryHandle dir(folder.c_str());
    if (!dir) {
        fprintf(stderr, "tpk: cannot read folder %s: %s\n", folder.c_str(), strerror(errno));
        return false;
    }
    while (const dirent* entry = dir.nextWithoutDots()) {
        std::string path = folder + "/" + entry->d_name;
        std::string inside = prefix + entry->d_name;
        struct stat status;
        if (lstat(path.c_str(), &status) != 0) {
            fprintf(stderr, "tpk: cannot read %s: %s\n", path.c_str(), strerror(errno));
            return false;
        }
        if (S_ISDIR(status.st_mode)) {
            if (!collect(path, inside + "/", files, leftOut))
                return false;
        } else if (S_ISREG(status.st_mode)) {
            if (inside.size() > UINT16_MAX || uint64_t(status.st_size) > UINT32_MAX) {
                fprintf(stderr, "tpk: %s is too large for a package entry\n", path.c_str());
                return false;
            }
            files[inside] = {status.st_mode, uint64_t(status.st_size)};
        } else {
            leftOut.note(path);
        }
    }
    return true;
}

// Deflates into the writer through one output buffer.
class Compressor {
public:
    explicit Compressor(PackageWriter& writer) : writer_(writer) { ok_ = deflateInit(&zlib_, 6) == Z_OK; }
    ~Compressor() { deflateEnd(&zlib_); }

    bool add(const void* data, size_t size) { return run(data, size, Z_NO_FLUSH); }
    bool finish() { return run(nullptr, 0, Z_FINISH); }

private:
    // Drains deflate through buffer_ until it leaves room there, the sign that it holds back no
    // finished output; with Z_FINISH it goes on to the end of the stream.
    bool run(const void* data, size_t size, int flush)
    {
        zlib_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        zlib_.avail_in = uInt(size);
        int result;
        do {
            zlib_.next_out = buffer_;
            zlib_.avail_out = sizeof buffer_;
            result = deflate(&zlib_, flush);
            // Z_BUF_ERROR is let through: when the last round filled the buffer exactly, this one
            // may have nothing to add, which is no failure.
            if (result == Z_STREAM_ERROR || !ok_)
                return false;
            if (!writer_.write(buffer_, sizeof buffer_ - zlib_.avail_out))
                return false;
        } while (zlib_.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
        return true;
    }

    PackageWriter& writer_;
    // Zeroed because deflateInit reads the allocator fields; null there selects zlib's own
    // allocator.
    z_stream zlib_{};
    bool ok_;
    uint8_t buffer_[1 << 16];
};

bool addFile(Compressor& out, const std::string& folder, const std::string& inside, mode_t mode, BuildProgress& progress)
{
    std::string path = folder + "/" + inside;
    FileDescriptor file = FileDescriptor::open(path.c_str(), O_RDONLY);
    struct stat status;
    if (!file || fstat(file.get(), &status) != 0) {
        progress.breakLine();
        fprintf(stderr, "tpk: cannot read %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    uint8_t head[fileEntryHeadSize];
    encodeFileEntryHead({uint16_t(mode), 0, uint32_t(status.st_size), inside}, head);
    if (!out.add(head, sizeof head) || !out.add(inside.data(), inside.size()))
        return false;

    static uint8_t chunk[1 << 16];
    uint64_t left = uint64_t(status.st_size);
    while (left > 0) {
        size_t want = left < sizeof chunk ? size_t(left) : sizeof chunk;
        if (sys::readFull(file.get(), chunk, want) != ssize_t(want)) {
            progress.breakLine();
            fprintf(stderr, "tpk: %s changed while it was read\n", path.c_str());
            return false;
        }
        if (!out.add(chunk, want))
            return false;
        left -= want;
        progress.addBytes(want);
    }
    progress.fileDone();
    return true;
}

} // namespace

bool writeFilesPart(PackageWriter& writer, const std::string& folder, BuildProgress& progress)
{
    TextMap<FoundFile> files;
    LeftOut leftOut;
    bool collected = collect(folder, "", files, leftOut);
    leftOut.report();
    if (!collected || !writer.beginPart(PartType::files))
        return false;
    uint64_t bytes = 0;
    for (const auto& [inside, found] : files)
        bytes += found.size;
    progress.start(files.size(), bytes);
    Compressor out(writer);
    for (const auto& [inside, found] : files) {
        if (!addFile(out, folder, inside, found.mode, progress))
            return false;
    }
    return out.finish() && writer.endPart();
}

bool writeFilesPart(PackageWriter& writer, const std::string& folder)
{
    BuildProgress silent(folder, false);
    return writeFilesPart(writer, folder, silent);
}
