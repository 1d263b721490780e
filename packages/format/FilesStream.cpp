#include "packages/format/FilesStream.h"

#include <algorithm>
#include <cstring>

FilesStream::FilesStream(PartReader& reader, bool checked) : reader_(reader)
{
    open_ = inflateInit(&zlib_) == Z_OK;
    if (open_ && !checked)
        inflateValidate(&zlib_, 0);
    ended_ = !open_;
}

FilesStream::~FilesStream()
{
    if (open_)
        inflateEnd(&zlib_);
}

bool FilesStream::refill()
{
    while (!ended_) {
        if (zlib_.avail_in == 0 && reader_.remaining() > 0) {
            zlib_.next_in = input_;
            zlib_.avail_in = uInt(reader_.read(input_, bufferSize));
        }
        zlib_.next_out = output_;
        zlib_.avail_out = bufferSize;
        int result = inflate(&zlib_, Z_NO_FLUSH);
        start_ = 0;
        end_ = bufferSize - zlib_.avail_out;
        if (result == Z_STREAM_END) {
            complete_ = true;
            ended_ = true;
        } else if (result != Z_OK || (end_ == 0 && zlib_.avail_in == 0 && reader_.remaining() == 0)) {
            // A damaged stream, or the part's data ran out before the zlib
            // stream did.
            ended_ = true;
        }
        if (end_ > 0)
            return true;
    }
    return false;
}

ssize_t FilesStream::read(void* buffer, size_t size)
{
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        if (start_ == end_ && !refill())
            break;
        size_t take = std::min(size - done, end_ - start_);
        memcpy(out + done, output_ + start_, take);
        start_ += take;
        done += take;
    }
    return ssize_t(done);
}
