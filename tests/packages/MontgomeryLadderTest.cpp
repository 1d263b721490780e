#include "packages/MontgomeryLadder.h"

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
