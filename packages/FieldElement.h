#pragma once

#include <cstdint>

// An element of the field of p = 2^255 - 19 as five 51-bit limbs, with
// 128-bit products: value = limb[0] + limb[1]·2^51 + ... + limb[4]·2^204.
// Results are only weakly reduced (limbs a little above 2^51); toBytes
// gives the unique value in 0 … p-1.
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

FieldElement operator+(const FieldElement& a, const FieldElement& b);
FieldElement operator-(const FieldElement& a, const FieldElement& b);
FieldElement operator*(const FieldElement& a, const FieldElement& b);
FieldElement square(const FieldElement& a);
FieldElement multiplySmall(const FieldElement& a, uint32_t small);
// a^(p-2): the inverse, and 0 for 0.
FieldElement invert(const FieldElement& a);
// A square root of a with an even value, when a is a square.
bool evenSquareRoot(const FieldElement& a, FieldElement& root);
