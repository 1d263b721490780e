#include "packages/signature/FieldElement.h"

#include "base/Endian.h"

#include <cstring>

namespace {

// A square root of -1: 2^((p-1)/4).
constexpr FieldElement rootOfMinusOne = {{0x61b274a0ea0b0, 0xd5a5fc8f189d, 0x7ef5e9cbd0c60, 0x78595a6804c9e, 0x2b8324804fc1d}};

// One pass of carries through all limbs, the top one wrapping around.
void carryRound(uint64_t h[5])
{
    for (int i = 0; i < 4; ++i) {
        h[i + 1] += h[i] >> 51;
        h[i] &= mask51;
    }
    h[0] += 19 * (h[4] >> 51);
    h[4] &= mask51;
}

FieldElement squareTimes(FieldElement a, int times)
{
    for (int i = 0; i < times; ++i)
        a = square(a);
    return a;
}

// z^(2^250 - 1), the common start of the inversion and the square root,
// with z^11 on the side.
FieldElement power2To250Minus1(const FieldElement& z, FieldElement& z11)
{
    FieldElement z2 = square(z);
    FieldElement z9 = squareTimes(z2, 2) * z;
    z11 = z9 * z2;
    FieldElement z5 = square(z11) * z9;                // 2^5 - 1
    FieldElement z10 = squareTimes(z5, 5) * z5;        // 2^10 - 1
    FieldElement z20 = squareTimes(z10, 10) * z10;     // 2^20 - 1
    FieldElement z40 = squareTimes(z20, 20) * z20;     // 2^40 - 1
    FieldElement z50 = squareTimes(z40, 10) * z10;     // 2^50 - 1
    FieldElement z100 = squareTimes(z50, 50) * z50;    // 2^100 - 1
    FieldElement z200 = squareTimes(z100, 100) * z100; // 2^200 - 1
    return squareTimes(z200, 50) * z50;                // 2^250 - 1
}

} // namespace

FieldElement FieldElement::fromBytes(const uint8_t bytes[32])
{
    FieldElement f = {{
        loadLe64(bytes) & mask51,
        (loadLe64(bytes + 6) >> 3) & mask51,
        (loadLe64(bytes + 12) >> 6) & mask51,
        (loadLe64(bytes + 19) >> 1) & mask51,
        (loadLe64(bytes + 24) >> 12) & mask51,
    }};
    // Bit 255 is worth 2^255 = 19.
    f.limb[0] += 19 * uint64_t(bytes[31] >> 7);
    return f;
}

void FieldElement::toBytes(uint8_t bytes[32]) const
{
    // Three rounds leave every limb below 2^51, so h < 2^255. Then p is
    // subtracted once when h >= p, which is when h + 19 reaches 2^255.
    uint64_t h[5];
    memcpy(h, limb, sizeof h);
    for (int round = 0; round < 3; ++round)
        carryRound(h);
    uint64_t q = (h[0] + 19) >> 51;
    for (int i = 1; i < 5; ++i)
        q = (h[i] + q) >> 51;
    h[0] += 19 * q;
    for (int i = 0; i < 4; ++i) {
        h[i + 1] += h[i] >> 51;
        h[i] &= mask51;
    }
    h[4] &= mask51;

    uint64_t words[4] = {
        h[0] | h[1] << 51,
        h[1] >> 13 | h[2] << 38,
        h[2] >> 26 | h[3] << 25,
        h[3] >> 39 | h[4] << 12,
    };
    for (int i = 0; i < 4; ++i) {
        storeLe32(bytes + 8 * i, uint32_t(words[i]));
        storeLe32(bytes + 8 * i + 4, uint32_t(words[i] >> 32));
    }
}

FieldElement FieldElement::reduced() const
{
    FieldElement f = *this;
    carryRound(f.limb);
    return f;
}

bool FieldElement::isZero() const
{
    uint8_t bytes[32];
    toBytes(bytes);
    uint8_t any = 0;
    for (uint8_t b : bytes)
        any |= b;
    return any == 0;
}

bool FieldElement::isOdd() const
{
    uint8_t bytes[32];
    toBytes(bytes);
    return bytes[0] & 1;
}

bool FieldElement::operator==(const FieldElement& other) const
{
    uint8_t a[32], b[32];
    toBytes(a);
    other.toBytes(b);
    return memcmp(a, b, 32) == 0;
}

FieldElement invert(const FieldElement& a)
{
    // p - 2 = (2^250 - 1)·2^5 + 11.
    FieldElement z11;
    FieldElement z250 = power2To250Minus1(a, z11);
    return squareTimes(z250, 5) * z11;
}

bool inverseSquareRoot(const FieldElement& a, FieldElement& root)
{
    // Since p = 5 mod 8, a^((p-5)/8) squared is 1/a or -1/a; (p-5)/8 =
    // (2^250 - 1)·4 + 1.
    FieldElement z11;
    FieldElement candidate = squareTimes(power2To250Minus1(a, z11), 2) * a;
    FieldElement one = FieldElement::fromInteger(1);
    if (!(square(candidate) * a == one)) {
        candidate = candidate * rootOfMinusOne;
        if (!(square(candidate) * a == one))
            return false;
    }
    root = candidate;
    return true;
}
