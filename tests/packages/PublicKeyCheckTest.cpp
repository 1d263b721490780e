#include "packages/signature/PublicKeyCheck.h"

#include "tests/packages/HexBytes.h"

#include <gtest/gtest.h>

// The points of small order are x = 0 (order 2), x = 1 (order 4) and the
// two x of order 8; x = -1 and x = 2 lie on the twist, not on the curve.
// Values from p and above are taken modulo p, as the verifier takes them.
TEST(PublicKeyCheck, RefusesKeysOffTheCurveAndOfSmallOrder)
{
    const std::pair<const char*, PublicKeyProblem> cases[] = {
        {"0900000000000000000000000000000000000000000000000000000000000000", PublicKeyProblem::none},
        {"f6ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", PublicKeyProblem::none},
        {"0200000000000000000000000000000000000000000000000000000000000000", PublicKeyProblem::offCurve},
        {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", PublicKeyProblem::offCurve},
        {"0000000000000000000000000000000000000000000000000000000000000000", PublicKeyProblem::smallOrder},
        {"0100000000000000000000000000000000000000000000000000000000000000", PublicKeyProblem::smallOrder},
        {"e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800", PublicKeyProblem::smallOrder},
        {"5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157", PublicKeyProblem::smallOrder},
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", PublicKeyProblem::smallOrder},
        {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", PublicKeyProblem::smallOrder},
    };
    for (const auto& [hex, problem] : cases) {
        std::vector<uint8_t> key = testpkg::fromHex(hex);
        ASSERT_EQ(key.size(), 32u);
        EXPECT_EQ(checkPublicKey(key.data()), problem) << hex;
    }
}
