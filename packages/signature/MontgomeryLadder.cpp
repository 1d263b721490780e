#include "packages/signature/MontgomeryLadder.h"

#include "packages/signature/FieldElement.h"

#include <cstring>

namespace {

constexpr uint32_t curveA = 486662;
// (A - 2) / 4, the constant of the doubling.
constexpr uint32_t doublingConstant = 121665;
constexpr uint64_t baseX = 9;
// The even square root of 9³ + 486662·9² + 9.
constexpr FieldElement baseY = {{0x63a5d81312c14, 0x325073c9bac2, 0x2dcbacdb70aca, 0x4a58ff09169c4, 0x5f51e65e475f7}};
// 16 times the order of G, little-endian; it exceeds every 256-bit number.
constexpr uint8_t sixteenTimesOrder[33] = {0xd0, 0x3e, 0x5d, 0xcf, 0xa5, 0x31, 0x26, 0x81, 0x65, 0xcd, 0x79,
                                           0x2f, 0xea, 0x9d, 0xef, 0x4d, 0x01, 0, 0, 0, 0, 0, 0, 0,
                                           0,    0,    0,    0,    0,    0,    0,    0,    0x01};

// A point as X:Z; the point at infinity is Z = 0.
struct Projective {
    FieldElement x;
    FieldElement z;
};

const Projective infinity = {FieldElement::fromInteger(1), FieldElement::fromInteger(0)};

Projective affine(const FieldElement& x)
{
    return {x, FieldElement::fromInteger(1)};
}

Projective doubled(const Projective& q)
{
    FieldElement sum = square(q.x + q.z);
    FieldElement difference = square(q.x - q.z);
    FieldElement e = sum - difference;
    return {sum * difference, e * (sum + multiplySmall(e, doublingConstant))};
}

// a + b from a, b and the x-coordinate of a - b, which must be neither the
// point at infinity nor (0, 0).
Projective added(const Projective& a, const Projective& b, const FieldElement& differenceX)
{
    FieldElement u = (a.x - a.z) * (b.x + b.z);
    FieldElement v = (a.x + a.z) * (b.x - b.z);
    return {square(u + v), differenceX * square(u - v)};
}

bool bitOf(const uint8_t* number, int bit)
{
    return number[bit >> 3] >> (bit & 7) & 1;
}

CurveBytes affineX(const Projective& q)
{
    CurveBytes out;
    (q.x * invert(q.z)).toBytes(out.data());
    return out;
}

// k·G for a 264-bit little-endian k, by the one-scalar ladder.
Projective baseMultiple(const uint8_t k[33])
{
    FieldElement gx = FieldElement::fromInteger(baseX);
    Projective low = infinity, high = affine(gx);
    for (int bit = 263; bit >= 0; --bit) {
        if (bitOf(k, bit)) {
            low = added(low, high, gx);
            high = doubled(high);
        } else {
            high = added(low, high, gx);
            low = doubled(low);
        }
    }
    return low;
}

// a + b, or a + m - b, on 264-bit numbers.
void addNumbers(const uint8_t a[32], const uint8_t b[32], uint8_t out[33])
{
    unsigned carry = 0;
    for (int i = 0; i < 33; ++i) {
        carry += (i < 32 ? a[i] + b[i] : 0);
        out[i] = uint8_t(carry);
        carry >>= 8;
    }
}

void addMultipleMinus(const uint8_t a[32], const uint8_t b[32], uint8_t out[33])
{
    int carry = 0;
    for (int i = 0; i < 33; ++i) {
        carry += sixteenTimesOrder[i] + (i < 32 ? a[i] - b[i] : 0);
        out[i] = uint8_t(carry);
        carry >>= 8;
    }
}

// The two-scalar ladder. Three running points A = aP + bG, C = A + (P+G),
// and B = A + P or A + G, where a and b are the bits of v and h seen so far.
// Every step doubles one point and adds two with a known difference; which
// of P and G the point B is ahead of A is chosen in advance for the next
// step whose bits differ, the only kind of step that needs a particular one.
Projective twoScalarMultiple(const uint8_t v[32], const uint8_t h[32], const FieldElement& px, const FieldElement& sumX)
{
    const FieldElement gx = FieldElement::fromInteger(baseX);
    // aheadByP[i]: at the first step from bit i down whose bits differ, B must be A + P.
    bool aheadByP[256];
    bool next = true;
    for (int bit = 0; bit < 256; ++bit) {
        if (bitOf(v, bit) != bitOf(h, bit))
            next = bitOf(v, bit);
        aheadByP[bit] = next;
    }

    bool byP = aheadByP[255];
    Projective a = infinity, b = affine(byP ? px : gx), c = affine(sumX);
    for (int bit = 255; bit >= 0; --bit) {
        const FieldElement& fromA = byP ? px : gx;  // B - A
        const FieldElement& toC = byP ? gx : px;    // C - B
        bool vBit = bitOf(v, bit), hBit = bitOf(h, bit);
        if (!vBit && !hBit) {
            c = added(a, c, sumX);
            b = added(a, b, fromA);
            a = doubled(a);
        } else if (vBit && hBit) {
            a = added(a, c, sumX);
            b = added(c, b, toC);
            c = doubled(c);
        } else {
            Projective nextA = added(a, b, fromA);
            Projective nextC = added(b, c, toC);
            bool wantByP = bit > 0 ? aheadByP[bit - 1] : byP;
            // 2B stays ahead by the same point; A + C moves it to the other.
            b = wantByP == byP ? doubled(b) : added(a, c, sumX);
            byP = wantByP;
            a = nextA;
            c = nextC;
        }
    }
    return a;
}

} // namespace

CurveBytes montgomeryVerify(const uint8_t v[32], const uint8_t h[32], const uint8_t publicKey[32])
{
    const FieldElement gx = FieldElement::fromInteger(baseX);
    FieldElement px = FieldElement::fromBytes(publicKey);

    uint8_t k[33];
    if (px.isZero()) {
        // P = (0, 0) has order 2, and adding it turns x into 1/x.
        memcpy(k, h, 32);
        k[32] = 0;
        Projective q = baseMultiple(k);
        return affineX(bitOf(v, 0) ? Projective{q.z, q.x} : q);
    }
    if (px == gx) {
        // Both have the even y, so P = G.
        addNumbers(v, h, k);
        return affineX(baseMultiple(k));
    }
    // With s = 1/√(rhs·d²) for d = P.x - 9, s·rhs·d is a square root of rhs
    // and s times that root is 1/d. Since P.x is neither 0 nor 9, and
    // x² + 486662·x + 1 has no root, rhs·d² is zero for no key: it is a
    // square exactly when the key is on the curve.
    FieldElement rhs = (square(px) + multiplySmall(px, curveA) + FieldElement::fromInteger(1)) * px;
    FieldElement d = px - gx;
    FieldElement s;
    if (!inverseSquareRoot(rhs * square(d), s))
        return CurveBytes{};
    FieldElement root = s * rhs * d;
    FieldElement inverseD = s * root;
    // The even root is root or -root, so P.y - G.y is root - G.y or 0 - (root + G.y).
    FieldElement rise = root.isOdd() ? FieldElement::fromInteger(0) - (root + baseY) : root - baseY;
    FieldElement slope = rise * inverseD;
    // Reduced, since the ladder takes differences of it.
    FieldElement sumX = (square(slope) - (px + FieldElement::fromInteger(curveA + baseX))).reduced();
    if (sumX.isZero()) {
        // P + G = (0, 0): v·P + h·G = v·(0, 0) + (h - v)·G.
        addMultipleMinus(h, v, k);
        Projective q = baseMultiple(k);
        return affineX(bitOf(v, 0) ? Projective{q.z, q.x} : q);
    }
    return affineX(twoScalarMultiple(v, h, px, sumX));
}
