#include "packages/signature/PublicKeyCheck.h"

#include "packages/signature/FieldElement.h"

namespace {

constexpr uint32_t curveA = 486662;
// (A - 2) / 4, the constant of the doubling.
constexpr uint32_t doublingConstant = 121665;
// The group is 8 times a prime: 8·P is the point at infinity exactly when P
// has small order.
constexpr int cofactorDoublings = 3;

} // namespace

PublicKeyProblem checkPublicKey(const uint8_t key[32])
{
    FieldElement x = FieldElement::fromBytes(key);
    FieldElement rhs = (square(x) + multiplySmall(x, curveA) + FieldElement::fromInteger(1)) * x;
    // x² + 486662·x + 1 has no root, so rhs is 0 only for x = 0, the point of order 2.
    if (rhs.isZero())
        return PublicKeyProblem::smallOrder;
    FieldElement unused;
    if (!inverseSquareRoot(rhs, unused))
        return PublicKeyProblem::offCurve;
    // Doubling in X:Z needs no y and holds for every point, the point at
    // infinity (Z = 0) included.
    FieldElement px = x, pz = FieldElement::fromInteger(1);
    for (int i = 0; i < cofactorDoublings; ++i) {
        FieldElement sum = square(px + pz);
        FieldElement difference = square(px - pz);
        FieldElement e = sum - difference;
        px = sum * difference;
        pz = e * (sum + multiplySmall(e, doublingConstant));
    }
    return pz.isZero() ? PublicKeyProblem::smallOrder : PublicKeyProblem::none;
}

const char* publicKeyProblemText(PublicKeyProblem problem)
{
    switch (problem) {
    case PublicKeyProblem::offCurve:
        return "is not a point of the curve";
    case PublicKeyProblem::smallOrder:
        return "is a point of small order";
    case PublicKeyProblem::none:
        break;
    }
    return "is a usable key";
}
