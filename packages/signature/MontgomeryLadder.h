#pragma once

#include <array>
#include <cstdint>

using CurveBytes = std::array<uint8_t, 32>;

// Y = the x-coordinate of v·P + h·G on the curve y² = x³ + 486662·x² + x
// over p = 2^255 - 19, as 32 bytes little-endian and fully reduced; 0 for
// the point at infinity. v and h are 256-bit little-endian numbers (all
// bits count). P has the public key, reduced modulo p, as its x and the
// even square root as its y; G has x = 9 and the even y. A public key that
// is no point of the curve gives 0.
CurveBytes montgomeryVerify(const uint8_t v[32], const uint8_t h[32], const uint8_t publicKey[32]);
