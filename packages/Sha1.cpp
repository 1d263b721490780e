#include "packages/Sha1.h"

#include "base/Endian.h"

#include <cstring>

namespace {

inline uint32_t rotateLeft(uint32_t x, int n) { return x << n | x >> (32 - n); }

} // namespace

void Sha1::reset()
{
    state_[0] = 0x67452301;
    state_[1] = 0xEFCDAB89;
    state_[2] = 0x98BADCFE;
    state_[3] = 0x10325476;
    state_[4] = 0xC3D2E1F0;
    length_ = 0;
    used_ = 0;
}

void Sha1::compress(const uint8_t* block)
{
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = loadBe32(block + 4 * t);
    for (int t = 16; t < 80; ++t)
        w[t] = rotateLeft(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t next = rotateLeft(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = rotateLeft(b, 30);
        b = a;
        a = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
}

void Sha1::update(const void* data, size_t size)
{
    auto* bytes = static_cast<const uint8_t*>(data);
    length_ += size;
    if (used_ > 0) {
        size_t take = size < 64 - used_ ? size : 64 - used_;
        memcpy(block_ + used_, bytes, take);
        used_ += take;
        bytes += take;
        size -= take;
        if (used_ < 64)
            return;
        compress(block_);
        used_ = 0;
    }
    for (; size >= 64; bytes += 64, size -= 64)
        compress(bytes);
    memcpy(block_, bytes, size);
    used_ = size;
}

Sha1Digest Sha1::finish()
{
    uint64_t bits = length_ * 8;
    uint8_t padding[72] = {0x80};
    size_t padLength = used_ < 56 ? 56 - used_ : 120 - used_;
    uint8_t lengthField[8];
    for (int i = 0; i < 8; ++i)
        lengthField[i] = uint8_t(bits >> (56 - 8 * i));
    update(padding, padLength);
    update(lengthField, 8);

    Sha1Digest digest;
    for (int i = 0; i < 5; ++i)
        storeBe32(digest.data() + 4 * i, state_[i]);
    reset();
    return digest;
}

Sha1Digest Sha1::of(const void* data, size_t size)
{
    Sha1 sha;
    sha.update(data, size);
    return sha.finish();
}
