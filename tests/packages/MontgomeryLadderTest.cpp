#include "packages/signature/MontgomeryLadder.h"

#include "packages/signature/FieldElement.h"
#include "tests/packages/HexBytes.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace testpkg;

// Random and edge cases (small-order keys, P = G, P + G = (0, 0), keys with
// bit 255 set, sums at infinity, keys off the curve) against affine
// arithmetic in Python.
TEST(MontgomeryLadder, AgreesWithAffineArithmetic)
{
    CommandResult cases = runCommand("/usr/bin/python3 " + shellQuote(std::string(TEST_SOURCE_DIR) + "/tests/packages/curve_reference.py"));
    ASSERT_EQ(cases.exitCode, 0) << cases.output;
    std::istringstream lines(cases.output);
    std::string v, h, key, expected;
    int count = 0;
    while (lines >> v >> h >> key >> expected) {
        CurveBytes y = montgomeryVerify(fromHex(v).data(), fromHex(h).data(), fromHex(key).data());
        EXPECT_EQ(toHex(y), expected) << "v " << v << "\nh " << h << "\nkey " << key;
        ++count;
    }
    EXPECT_GT(count, 100);
}

// The field's operations at the largest limbs they are meant to take:
// factors with every limb just below 2^54, a difference whose subtrahend
// is a sum of two weakly reduced products, and the carries that follow.
TEST(FieldElement, LargestOperandsGiveExactResults)
{
    const uint64_t top = (uint64_t(1) << 54) - 1, weak = (uint64_t(1) << 51) + (uint64_t(1) << 13);
    const FieldElement largest = {{top, top, top, top, top}};
    const FieldElement product = {{mask51, weak, mask51, mask51, mask51}};
    const FieldElement difference = FieldElement::fromInteger(0) - (product + product);
    const FieldElement results[] = {
        largest * largest, square(largest), multiplySmall(largest, 121665), difference * largest,
        square(difference), (difference - product).reduced() * largest,
    };
    std::string command = "/usr/bin/python3 -c '"
                          "p = 2**255 - 19\n"
                          "v = lambda limbs: sum(l << (51 * i) for i, l in enumerate(limbs))\n"
                          "out = lambda n: print((n % p).to_bytes(32, \"little\").hex())\n"
                          "top, weak, m = 2**54 - 1, 2**51 + 2**13, 2**51 - 1\n"
                          "big, prod = v([top] * 5), v([m, weak, m, m, m])\n"
                          "diff = -2 * prod\n"
                          "for n in (big * big, big * big, big * 121665, diff * big, diff * diff, (diff - prod) * big):\n"
                          "    out(n)\n'";
    CommandResult expected = runCommand(command);
    ASSERT_EQ(expected.exitCode, 0) << expected.output;
    std::istringstream lines(expected.output);
    for (const FieldElement& result : results) {
        std::string hex;
        ASSERT_TRUE(lines >> hex);
        CurveBytes bytes;
        result.toBytes(bytes.data());
        EXPECT_EQ(toHex(bytes), hex);
    }
}
