#pragma once

#include <cstdint>

// An element of the field of p = 2^255 - 19 as five 51-bit limbs, with
// 128-bit products: value = limb[0] + limb[1]·2^51 + ... + limb[4]·2^204.
// Products and differences are only weakly reduced (limbs a little above
// 2^51) and sums not at all; toBytes gives the unique value in 0 … p-1.
struct FieldElement {
    uint64_t limb[5];

    static FieldElement fromInteger(uint64_t value) { return {{value, 0, 0, 0, 0}}; }
    // All 256 bits count: the number is reduced modulo p.
    static FieldElement fromBytes(const uint8_t bytes[32]);
    void toBytes(uint8_t bytes[32]) const;

    bool isZero() const;
    // Whether the fully reduced value is odd.
    bool isOdd() const;
    bool operator==(const FieldElement& other) const;
};

inline constexpr uint64_t mask51 = (uint64_t(1) << 51) - 1;

// Sums and differences are inline: the ladder does a great many of them.
// A sum is not carried, since every sum goes straight into a product,
// which takes limbs of up to 2^54; a difference adds 4p first, so that no
// limb goes below zero, and is carried, since differences also go on
// into further differences.
inline FieldElement operator+(const FieldElement& a, const FieldElement& b)
{
    return {{a.limb[0] + b.limb[0], a.limb[1] + b.limb[1], a.limb[2] + b.limb[2], a.limb[3] + b.limb[3], a.limb[4] + b.limb[4]}};
}

inline FieldElement operator-(const FieldElement& a, const FieldElement& b)
{
    constexpr uint64_t low = 0x1FFFFFFFFFFFB4, other = 0x1FFFFFFFFFFFFC;
    uint64_t r0 = a.limb[0] + low - b.limb[0];
    uint64_t r1 = a.limb[1] + other - b.limb[1] + (r0 >> 51);
    uint64_t r2 = a.limb[2] + other - b.limb[2] + (r1 >> 51);
    uint64_t r3 = a.limb[3] + other - b.limb[3] + (r2 >> 51);
    uint64_t r4 = a.limb[4] + other - b.limb[4] + (r3 >> 51);
    uint64_t l0 = (r0 & mask51) + (r4 >> 51) * 19;
    return {{l0 & mask51, (r1 & mask51) + (l0 >> 51), r2 & mask51, r3 & mask51, r4 & mask51}};
}

FieldElement operator*(const FieldElement& a, const FieldElement& b);
FieldElement square(const FieldElement& a);
FieldElement multiplySmall(const FieldElement& a, uint32_t small);
// a^(p-2): the inverse, and 0 for 0.
FieldElement invert(const FieldElement& a);
// A square root of a with an even value, when a is a square.
bool evenSquareRoot(const FieldElement& a, FieldElement& root);
