#pragma once

#include <cstdint>

// An element of the field of p = 2^255 - 19 as five 51-bit limbs, with
// 128-bit products: value = limb[0] + limb[1]·2^51 + ... + limb[4]·2^204.
// Products are only weakly reduced (limbs a little above 2^51), sums and
// differences not at all; toBytes gives the unique value in 0 … p-1.
struct FieldElement {
    uint64_t limb[5];

    static FieldElement fromInteger(uint64_t value) { return {{value, 0, 0, 0, 0}}; }
    // All 256 bits count: the number is reduced modulo p.
    static FieldElement fromBytes(const uint8_t bytes[32]);
    void toBytes(uint8_t bytes[32]) const;

    // The same value with limbs a little above 2^51 again, for a difference
    // that goes on into further differences.
    FieldElement reduced() const;

    bool isZero() const;
    // Whether the fully reduced value is odd.
    bool isOdd() const;
    bool operator==(const FieldElement& other) const;
};

inline constexpr uint64_t mask51 = (uint64_t(1) << 51) - 1;

// Sums and differences are inline and not carried: the ladder does a great
// many of them. A difference adds 4p first, whose limbs are about 2^53, so
// that no limb goes below zero; it therefore takes a subtrahend with limbs
// below 2^53, as products, sums of two products and small numbers have.
// Every operand of a sum or difference is such a weakly reduced value (a
// difference is reduced first), so every factor of a product has limbs
// below 2^54.
inline FieldElement operator+(const FieldElement& a, const FieldElement& b)
{
    return {{a.limb[0] + b.limb[0], a.limb[1] + b.limb[1], a.limb[2] + b.limb[2], a.limb[3] + b.limb[3], a.limb[4] + b.limb[4]}};
}

inline FieldElement operator-(const FieldElement& a, const FieldElement& b)
{
    constexpr uint64_t low = 0x1FFFFFFFFFFFB4, other = 0x1FFFFFFFFFFFFC;
    return {{a.limb[0] + low - b.limb[0], a.limb[1] + other - b.limb[1], a.limb[2] + other - b.limb[2],
             a.limb[3] + other - b.limb[3], a.limb[4] + other - b.limb[4]}};
}

// Products are inline too: the compiler then interleaves the independent
// products of one ladder step, which is much faster than one call after
// another.
namespace fieldDetail {

__extension__ typedef unsigned __int128 Wide;

// Carries each limb into the next; the carry out of the top limb comes back
// into the lowest one times 19, since 2^255 = 19 modulo p.
inline FieldElement carried(Wide r0, Wide r1, Wide r2, Wide r3, Wide r4)
{
    // Products of limbs below 2^54 sum to less than 2^115, so every carry
    // fits 64 bits.
    r1 += uint64_t(r0 >> 51);
    r2 += uint64_t(r1 >> 51);
    r3 += uint64_t(r2 >> 51);
    r4 += uint64_t(r3 >> 51);
    uint64_t l0 = (uint64_t(r0) & mask51) + uint64_t(r4 >> 51) * 19;
    uint64_t l1 = (uint64_t(r1) & mask51) + (l0 >> 51);
    return {{l0 & mask51, l1, uint64_t(r2) & mask51, uint64_t(r3) & mask51, uint64_t(r4) & mask51}};
}

} // namespace fieldDetail

inline FieldElement operator*(const FieldElement& a, const FieldElement& b)
{
    using fieldDetail::Wide;
    const uint64_t* x = a.limb;
    const uint64_t* y = b.limb;
    uint64_t y1 = 19 * y[1], y2 = 19 * y[2], y3 = 19 * y[3], y4 = 19 * y[4];
    Wide r0 = Wide(x[0]) * y[0] + Wide(x[1]) * y4 + Wide(x[2]) * y3 + Wide(x[3]) * y2 + Wide(x[4]) * y1;
    Wide r1 = Wide(x[0]) * y[1] + Wide(x[1]) * y[0] + Wide(x[2]) * y4 + Wide(x[3]) * y3 + Wide(x[4]) * y2;
    Wide r2 = Wide(x[0]) * y[2] + Wide(x[1]) * y[1] + Wide(x[2]) * y[0] + Wide(x[3]) * y4 + Wide(x[4]) * y3;
    Wide r3 = Wide(x[0]) * y[3] + Wide(x[1]) * y[2] + Wide(x[2]) * y[1] + Wide(x[3]) * y[0] + Wide(x[4]) * y4;
    Wide r4 = Wide(x[0]) * y[4] + Wide(x[1]) * y[3] + Wide(x[2]) * y[2] + Wide(x[3]) * y[1] + Wide(x[4]) * y[0];
    return fieldDetail::carried(r0, r1, r2, r3, r4);
}

inline FieldElement square(const FieldElement& a)
{
    using fieldDetail::Wide;
    const uint64_t* x = a.limb;
    uint64_t d0 = 2 * x[0], d1 = 2 * x[1], d2 = 2 * x[2];
    uint64_t x3t19 = 19 * x[3], x4t19 = 19 * x[4];
    Wide r0 = Wide(x[0]) * x[0] + Wide(d1) * x4t19 + Wide(d2) * x3t19;
    Wide r1 = Wide(d0) * x[1] + Wide(d2) * x4t19 + Wide(x[3]) * x3t19;
    Wide r2 = Wide(d0) * x[2] + Wide(x[1]) * x[1] + Wide(2 * x[3]) * x4t19;
    Wide r3 = Wide(d0) * x[3] + Wide(d1) * x[2] + Wide(x[4]) * x4t19;
    Wide r4 = Wide(d0) * x[4] + Wide(d1) * x[3] + Wide(x[2]) * x[2];
    return fieldDetail::carried(r0, r1, r2, r3, r4);
}

inline FieldElement multiplySmall(const FieldElement& a, uint32_t small)
{
    using fieldDetail::Wide;
    return fieldDetail::carried(Wide(a.limb[0]) * small, Wide(a.limb[1]) * small, Wide(a.limb[2]) * small,
                                Wide(a.limb[3]) * small, Wide(a.limb[4]) * small);
}

// a^(p-2): the inverse, and 0 for 0.
FieldElement invert(const FieldElement& a);
// Some s with s²·a = 1, when a is a nonzero square. One exponentiation
// so gives both a square root (s·a) and an inverse (s²).
bool inverseSquareRoot(const FieldElement& a, FieldElement& root);
