/*
 * Unpacks a gzip-compressed tar archive as a stream, through two fixed buffers. extractTarGz
 * refills the input, inflates it and passes each inflated piece to TarWriter, which remembers
 * between calls where in the archive it stands, so a piece may end in the middle of a header, a
 * content or a padding. Success is decided by the end of the gzip stream, and a failure leaves the
 * files written so far in place.
 */
#include "bench/install/TarGzExtract.h"

#include "base/FileDescriptor.h"
#include "base/System.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

namespace {

constexpr size_t tarBlock = 512;

// Stops at the first byte that is no octal digit, such as the NUL or space closing a field:
// "0000644" gives 420, which is mode 0644.
uint64_t octal(const uint8_t* field, size_t size)
{
    uint64_t value = 0;
    for (size_t i = 0; i < size && field[i] >= '0' && field[i] <= '7'; ++i)
        value = value * 8 + uint64_t(field[i] - '0');
    return value;
}

// A field filled to its whole width has no closing NUL, hence the bounded length.
std::string text(const uint8_t* field, size_t size)
{
    return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), size));
}

// Splits the inflated archive into headers and contents.
class TarWriter {
public:
    explicit TarWriter(std::string dir) : dir_(std::move(dir)) {}

    bool take(const uint8_t* data, size_t size)
    {
        // Each turn serves one state, content before padding before header, and takes at least one
        // byte: startEntry empties header_ whenever it is full, so the header's share is never
        // zero.
        while (size > 0) {
            size_t n;
            if (content_ > 0) {
                n = size_t(std::min<uint64_t>(content_, size));
                // out_ is empty for directories and other entry types; their content is counted
                // down without being written.
                if (out_ && !sys::writeAll(out_.get(), data, n))
                    return false;
                content_ -= n;
                if (content_ == 0)
                    out_.reset();
            } else if (padding_ > 0) {
                n = size_t(std::min<uint64_t>(padding_, size));
                padding_ -= n;
            } else {
                n = std::min(tarBlock - header_.size(), size);
                header_.insert(header_.end(), data, data + n);
                if (header_.size() == tarBlock && !startEntry())
                    return false;
            }
            data += n;
            size -= n;
        }
        return true;
    }

    long files() const { return files_; }

private:
    bool startEntry()
    {
        const uint8_t* h = header_.data();
        if (h[0] == 0) {
            header_.clear();
            return true;
        }
        std::string name = text(h + 345, 155);
        name = (name.empty() ? "" : name + "/") + text(h, 100);
        std::string path = dir_ + "/" + name;
        mode_t mode = mode_t(octal(h + 100, 8)) & 07777;
        uint64_t size = octal(h + 124, 12);
        header_.clear();
        content_ = size;
        // A size of 1000 leaves 488 bytes in its last block and needs 24 more; the outer remainder
        // turns 512 into 0 for a size such as 1024.
        padding_ = (tarBlock - size % tarBlock) % tarBlock;
        if (h[156] == '5') {
            if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
                return false;
        } else if (h[156] == '0' || h[156] == 0) {
            out_ = FileDescriptor::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
            if (!out_)
                return false;
            ++files_;
            // With no content to come, take would never reach the place where it closes the file.
            if (size == 0)
                out_.reset();
        }
        return true;
    }

    std::string dir_;
    std::vector<uint8_t> header_;
    uint64_t content_ = 0;
    uint64_t padding_ = 0;
    FileDescriptor out_;
    long files_ = 0;
};

} // namespace

long extractTarGz(const std::string& archive, const std::string& dir)
{
    FileDescriptor in = FileDescriptor::open(archive.c_str(), O_RDONLY);
    if (!in)
        return -1;
    z_stream zlib{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
    if (inflateInit2(&zlib, 16 + MAX_WBITS) != Z_OK)
        return -1;
    static uint8_t input[65536], output[65536];
    TarWriter writer(dir);
    int result = Z_OK;
    while (result == Z_OK) {
        if (zlib.avail_in == 0) {
            ssize_t n = sys::readSome(in.get(), input, sizeof input);
            // Result is still Z_OK here, so an archive that ends early or cannot be read returns
            // -1.
            if (n <= 0)
                break;
            zlib.next_in = input;
            zlib.avail_in = uInt(n);
        }
        zlib.next_out = output;
        zlib.avail_out = sizeof output;
        result = inflate(&zlib, Z_NO_FLUSH);
        if ((result == Z_OK || result == Z_STREAM_END) && !writer.take(output, sizeof output - zlib.avail_out))
            result = Z_DATA_ERROR;
    }
    inflateEnd(&zlib);
    return result == Z_STREAM_END ? writer.files() : -1;
}
