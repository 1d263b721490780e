/*
 * Computes a 32-byte hash of SHA-256's structure from constants the caller passes in.
 * hashWithConstants copies the initial words into a local state, runs compress over the whole
 * 64-byte blocks and then over the padded tail, and writes the state out big-endian; signatureHash
 * does this with the fixed signatureHashConstants. No state outlives a call.
 */
#include "packages/signature/SignatureHash.h"

#include "base/Endian.h"

#include <cstring>

// The constants follow a rule anyone can redo: word i (big-endian) of the
// 320 bytes SHA-512("tpk signatureHash constants 0") ... SHA-512("tpk
// signatureHash constants 4"), concatenated; words 0 to 63 are the round
// constants and words 64 to 71 the initial words.
const HashConstants signatureHashConstants = {
    {
        0x92DC946A, 0x635CC096, 0x42980676, 0xF81A2052, 0x4DB1DB2C, 0x297D1789, 0x3679EFD5, 0xD2B0E75D,
        0x8E199A4D, 0x4DAC4863, 0x8DF18D34, 0x256260E3, 0x0D854FFF, 0xD02E9061, 0x0EDCEB6A, 0xA8524B7D,
        0xDCFD642E, 0xBECC898E, 0xD940EC20, 0x52A656BD, 0x3AC775A5, 0x626A5EDF, 0x63F0F8A5, 0xD050060D,
        0xF1055C4A, 0x463DC9D3, 0x7B5862C0, 0xF748C0BB, 0xAD35B5F4, 0xDD43B4AA, 0xA740ABBA, 0xD7EF6723,
        0x905AB5B3, 0x6BABCCB8, 0xD255C77B, 0xA07E7E7F, 0x5E6C5D2B, 0xFDC2D94E, 0x9B388652, 0x211E23DB,
        0x833CF087, 0xFE7B2EE8, 0x67A12A35, 0x0291428A, 0x59A19487, 0x3DEF4D80, 0x7DD11E83, 0x97E9C8C2,
        0x69DC305B, 0xD0FA4BF2, 0x1AC80097, 0xC3C03354, 0xF50093F2, 0x9395ECE2, 0x41B69F8B, 0xE937F5FF,
        0x7B1363AD, 0x181C328F, 0x414F9D20, 0xB211B47D, 0xFE556676, 0x0EC68092, 0x6894EA72, 0x0983FBCD,
    },
    {0x8147C288, 0x328BF89E, 0x9A44B19C, 0x5B3F06E0, 0x558ECDC1, 0x82C2A2EF, 0x2442A0B6, 0x7C7F5800},
};

namespace {

// n must lie between 1 and 31, because n = 0 would shift left by 32, which is undefined for a
// 32-bit value. The calls below use 2 to 25.
inline uint32_t rotateRight(uint32_t x, int n) { return x >> n | x << (32 - n); }

// Reads exactly 64 bytes from block and updates state in place; all additions wrap modulo 2^32.
void compress(const HashConstants& constants, uint32_t state[8], const uint8_t* block)
{
    uint32_t w[64];
    for (int t = 0; t < 16; ++t)
        w[t] = loadBe32(block + 4 * t);
    // Each word reaches back up to 16 places, so the first 16 must be loaded already: w[16] is
    // made from w[0], w[1], w[9] and w[14].
    for (int t = 16; t < 64; ++t) {
        uint32_t s0 = rotateRight(w[t - 15], 7) ^ rotateRight(w[t - 15], 18) ^ (w[t - 15] >> 3);
        uint32_t s1 = rotateRight(w[t - 2], 17) ^ rotateRight(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
        uint32_t sum1 = rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25);
        uint32_t choice = (e & f) ^ (~e & g);
        uint32_t first = h + sum1 + choice + constants.roundConstants[t] + w[t];
        uint32_t sum0 = rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22);
        uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        uint32_t second = sum0 + majority;
        // The order matters: going from h to a, each variable takes its neighbour's old value, and
        // e uses d before d is overwritten.
        h = g;
        g = f;
        f = e;
        e = d + first;
        d = c;
        c = b;
        b = a;
        a = first + second;
    }
    // Adding to the old state, not replacing it, chains this block to the ones before.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

} // namespace

Hash256 hashWithConstants(const HashConstants& constants, const void* data, size_t size)
{
    uint32_t state[8];
    memcpy(state, constants.initialWords, sizeof state);
    auto* bytes = static_cast<const uint8_t*>(data);
    // For size 130, whole is 128 and the tail is 2 bytes.
    size_t whole = size / 64 * 64;
    for (size_t at = 0; at < whole; at += 64)
        compress(constants, state, bytes + at);

    // The tail, the 0x80 byte, zeros and the bit length fill one or two blocks.
    uint8_t last[128] = {};
    size_t tail = size - whole;
    if (tail) // an empty input may come as a null pointer
        memcpy(last, bytes + whole, tail);
    last[tail] = 0x80;
    // The 0x80 byte and the 8-byte length need 9 bytes: a tail of 55 just fills one block (55 + 1
    // + 8 = 64), and 56 needs a second.
    size_t lastSize = tail < 56 ? 64 : 128;
    // Counts the whole message, not the tail. Widening before the multiplication keeps sizes from
    // 512 MiB up from overflowing a 32-bit size_t.
    uint64_t bits = uint64_t(size) * 8;
    storeBe32(last + lastSize - 8, uint32_t(bits >> 32));
    storeBe32(last + lastSize - 4, uint32_t(bits));
    for (size_t at = 0; at < lastSize; at += 64)
        compress(constants, state, last + at);

    Hash256 out;
    for (int i = 0; i < 8; ++i)
        storeBe32(out.data() + 4 * i, state[i]);
    return out;
}

Hash256 signatureHash(const void* data, size_t size)
{
    return hashWithConstants(signatureHashConstants, data, size);
}
