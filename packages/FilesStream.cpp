#include "packages/FilesStream.h"

#include <algorithm>
#include <cstring>

FilesStream::FilesStream(PartReader& reader) : reader_(reader)
{
    open_ = inflateInit(&zlib_) == Z_OK;
    ended_ = !open_;
}

FilesStream::~FilesStream()
{
    if (open_)
        inflateEnd(&zlib_);
}

size_t FilesStream::inflateInto(uint8_t* target)
{
    while (!ended_) {
        if (zlib_.avail_in == 0 && reader_.remaining() > 0) {
            zlib_.next_in = input_;
            zlib_.avail_in = uInt(reader_.read(input_, bufferSize));
        }
        zlib_.next_out = target;
        zlib_.avail_out = bufferSize;
        int result = inflate(&zlib_, Z_NO_FLUSH);
        size_t produced = bufferSize - zlib_.avail_out;
        if (result == Z_STREAM_END) {
            complete_ = true;
            ended_ = true;
        } else if (result != Z_OK || (produced == 0 && zlib_.avail_in == 0 && reader_.remaining() == 0)) {
            // A damaged stream, or the part's data ran out before the zlib
            // stream did.
            ended_ = true;
        }
        if (produced > 0)
            return produced;
    }
    return 0;
}

ssize_t FilesStream::read(void* buffer, size_t size)
{
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        if (start_ == end_) {
            // A whole buffer's worth is inflated straight into the caller's
            // memory, in the same steps, saving a copy of every byte.
            if (size - done >= bufferSize) {
                size_t produced = inflateInto(out + done);
                if (produced == 0)
                    break;
                done += produced;
                continue;
            }
            start_ = 0;
            end_ = inflateInto(output_);
            if (end_ == 0)
                break;
        }
        size_t take = std::min(size - done, end_ - start_);
        memcpy(out + done, output_ + start_, take);
        start_ += take;
        done += take;
    }
    return ssize_t(done);
}
