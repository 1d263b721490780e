/*
 * Computes SHA-1 over data that arrives in pieces. update gathers bytes into 64-byte blocks and
 * hands each full one to compress, which mixes it into state_ with the processor's SHA
 * instructions where they exist and with plain arithmetic elsewhere. finish pads the last block,
 * writes the state out big-endian and resets, so the object can be used again at once.
 */
#include "packages/format/Sha1.h"

#include "base/Endian.h"

#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

inline uint32_t rotateLeft(uint32_t x, int n) { return x << n | x >> (32 - n); }

// Round t of the 80, fully unrolled: the five working words stay in place
// and change roles from round to round, and the message schedule is a
// rolling window of 16 words.
template <size_t t>
inline void sha1Round(uint32_t v[5], uint32_t w[16])
{
    // Roles shift by one place each round instead of the values: in round 1, a is v[4], which
    // round 0 has just computed as its e, and b is v[0]. After 80 rounds, a multiple of 5, each
    // word is back in its own place.
    uint32_t& a = v[(5 - t % 5) % 5];
    uint32_t& b = v[(6 - t % 5) % 5];
    uint32_t& c = v[(7 - t % 5) % 5];
    uint32_t& d = v[(8 - t % 5) % 5];
    uint32_t& e = v[(9 - t % 5) % 5];
    // Modulo 16, the indexes t + 13, t + 8 and t + 2 are the words 3, 8 and 14 rounds back, and t
    // itself still holds the one from 16 back.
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

// The comma fold runs the rounds strictly from left to right, which the rolling window depends on.
template <size_t... t>
inline void sha1Rounds(uint32_t v[5], uint32_t w[16], std::index_sequence<t...>)
{
    (sha1Round<t>(v, w), ...);
}

#if defined(__x86_64__) || defined(__i386__)

// Processors with the SHA extensions compute a block several times faster,
// which matters because every byte of every package passes through here.
bool haveShaInstructions()
{
    // The processor is asked once and the answer kept. All three features are needed, because the
    // block code also uses SSSE3 shuffles and an SSE4.1 extract.
    static const bool have = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
            return false;
        bool sha = ebx & (1u << 29);
        __get_cpuid(1, &eax, &ebx, &ecx, &edx);
        bool ssse3 = ecx & (1u << 9);
        bool sse41 = ecx & (1u << 19);
        return sha && ssse3 && sse41;
    }();
    return have;
}

// Four rounds: group of rounds I (0 to 19) with its message words, the
// schedule of the words of later groups advanced on the way.
template <int I>
__attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline void shaGroup(__m128i& abcd, __m128i (&e)[2], __m128i (&msg)[4])
{
    // The two e registers take turns: one serves this group while the other saves abcd, from which
    // the next group derives its E.
    __m128i& current = e[I & 1];
    if constexpr (I == 0)
        current = _mm_add_epi32(current, msg[0]);
    else
        current = _mm_sha1nexte_epu32(current, msg[I % 4]);
    // This must come before the rounds below overwrite abcd.
    e[(I + 1) & 1] = abcd;
    // The words of group g, from 4 on, are built in three steps: msg1 in group g - 3, the xor in g
    // - 2 and msg2 in g - 1. For group 4 these are groups 1, 2 and 3, for group 19 groups 16, 17
    // and 18, which gives the bounds of the three conditions.
    if constexpr (I >= 3 && I <= 18)
        msg[(I + 1) % 4] = _mm_sha1msg2_epu32(msg[(I + 1) % 4], msg[I % 4]);
    // I / 5 selects the function and constant, which change every 20 rounds, that is every 5
    // groups.
    abcd = _mm_sha1rnds4_epu32(abcd, current, I / 5);
    if constexpr (I >= 1 && I <= 16)
        msg[(I + 3) % 4] = _mm_sha1msg1_epu32(msg[(I + 3) % 4], msg[I % 4]);
    if constexpr (I >= 2 && I <= 17)
        msg[(I + 2) % 4] = _mm_xor_si128(msg[(I + 2) % 4], msg[I % 4]);
}

template <size_t... I>
__attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline void shaGroups(
    __m128i& abcd, __m128i (&e)[2], __m128i (&msg)[4], std::index_sequence<I...>)
{
    (shaGroup<int(I)>(abcd, e, msg), ...);
}

__attribute__((target("sha,ssse3,sse4.1"))) void compressWithShaInstructions(uint32_t* state, const uint8_t* block)
{
    // Reverses all 16 bytes, which makes the words big-endian and puts the first one in the top
    // lane, where the instructions expect it.
    const __m128i byteOrder = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    // 0x1B reverses the four lanes, so that A is on top; the same shuffle undoes it before the
    // store.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e[2] = {_mm_set_epi32(int(state[4]), 0, 0, 0), _mm_setzero_si128()};
    __m128i savedAbcd = abcd;
    __m128i savedE = e[0];
    __m128i msg[4];
    for (int i = 0; i < 4; ++i)
        msg[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), byteOrder);
    shaGroups(abcd, e, msg, std::make_index_sequence<20>());
    // After the last group e[0] holds what the next E would build on.
    e[0] = _mm_sha1nexte_epu32(e[0], savedE);
    abcd = _mm_add_epi32(abcd, savedAbcd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = uint32_t(_mm_extract_epi32(e[0], 3));
}

#endif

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
#if defined(__x86_64__) || defined(__i386__)
    if (haveShaInstructions()) {
        compressWithShaInstructions(state_, block);
        return;
    }
#endif
    uint32_t w[16];
    for (int t = 0; t < 16; ++t)
        w[t] = loadBe32(block + 4 * t);
    uint32_t v[5];
    memcpy(v, state_, sizeof v);
    // The rounds work on a copy, because the old state has to be added to their result.
    sha1Rounds(v, w, std::make_index_sequence<80>());
    for (int i = 0; i < 5; ++i)
        state_[i] += v[i];
}

void Sha1::update(const void* data, size_t size)
{
    auto* bytes = static_cast<const uint8_t*>(data);
    length_ += size;
    // With 60 bytes held, a 10-byte piece gives 4 to complete the block, and the other 6 start the
    // next one.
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
    // Taken before the padding goes through update, which would add to length_.
    uint64_t bits = length_ * 8;
    uint8_t padding[72] = {0x80};
    // Padding has to end 8 bytes short of a block: 3 bytes held take 53 (3 + 53 + 8 = 64), while
    // 60 held take 60 and spill into a second block (60 + 60 + 8 = 128).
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
