#include "packages/Sha1.h"

#include "base/Endian.h"

#include <cstring>

#include <utility>

namespace {

inline uint32_t rotateLeft(uint32_t x, int n) { return x << n | x >> (32 - n); }

// Round t of the 80, fully unrolled: the five working words stay in place
// and change roles from round to round, and the message schedule is a
// rolling window of 16 words.
template <size_t t>
inline void sha1Round(uint32_t v[5], uint32_t w[16])
{
    // The roles shift by one slot per round: in round 0 a is v[0] and e is v[4], in round 1 a is
    // v[4] and b is v[0]. The slot written as e is thus the next a without a copy, and after 80
    // rounds, a multiple of 5, the roles are back in place.
    uint32_t& a = v[(5 - t % 5) % 5];
    uint32_t& b = v[(6 - t % 5) % 5];
    uint32_t& c = v[(7 - t % 5) % 5];
    uint32_t& d = v[(8 - t % 5) % 5];
    uint32_t& e = v[(9 - t % 5) % 5];
    // Modulo 16 these are words t-3, t-8, t-14 and t-16; for t = 16, slots 13, 8, 2 and 0. The
    // oldest word is the one overwritten.
    if constexpr (t >= 16)
        w[t & 15] = rotateLeft(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
    uint32_t f, k;
    if constexpr (t < 20) {
        f = d ^ (b & (c ^ d));
        k = 0x5A827999;
    } else if constexpr (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
    } else if constexpr (t < 60) {
        f = (b & c) | (d & (b | c));
        k = 0x8F1BBCDC;
    } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
    }
    e += rotateLeft(a, 5) + f + k + w[t & 15];
    b = rotateLeft(b, 30);
}

template <size_t... t>
inline void sha1Rounds(uint32_t v[5], uint32_t w[16], std::index_sequence<t...>)
{
    (sha1Round<t>(v, w), ...);
}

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
    uint32_t w[16];
    for (int t = 0; t < 16; ++t)
        w[t] = loadBe32(block + 4 * t);
    uint32_t v[5];
    memcpy(v, state_, sizeof v);
    sha1Rounds(v, w, std::make_index_sequence<80>());
    for (int i = 0; i < 5; ++i)
        state_[i] += v[i];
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
    // Taken before padding, because update adds the padding to length_ too.
    uint64_t bits = length_ * 8;
    uint8_t padding[72] = {0x80};
    // Pads to 56 modulo 64, leaving 8 bytes for the length: used_ 55 gives 1 byte, used_ 56 gives
    // 64 and so one more block.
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
