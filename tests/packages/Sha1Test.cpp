/*
 * Compares Sha1 with Python's hashlib over many input lengths, hashing each input once in pieces
 * through update() and finish() and once whole through of().
 */
#include "packages/format/Sha1.h"

#include "tests/packages/HexBytes.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// The same inputs on both sides: length n, byte i = (i * 7 + n) & 0xFF.
std::string input(size_t n)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = char((i * 7 + n) & 0xFF);
    return bytes;
}

} // namespace

TEST(Sha1, MatchesHashlibForManyLengthsAndSplits)
{
    std::vector<size_t> lengths;
    // These lengths cover each position of the end of the input within a 64-byte block, and so
    // both sides of the padding limit at 55 and 56.
    for (size_t n = 0; n <= 200; ++n)
        lengths.push_back(n);
    for (size_t n : {1000u, 4095u, 4096u, 65537u, 1000003u})
        lengths.push_back(n);

    std::string list;
    for (size_t n : lengths)
        list += std::to_string(n) + ",";
    CommandResult python = runCommand("/usr/bin/python3 -c " + shellQuote(
        "import hashlib\n"
        "for n in [" + list + "]:\n"
        "    print(hashlib.sha1(bytes((i * 7 + n) & 255 for i in range(n))).hexdigest())\n"));
    ASSERT_EQ(python.exitCode, 0) << python.output;
    std::istringstream expected(python.output);

    for (size_t n : lengths) {
        std::string bytes = input(n);
        // Fed in uneven pieces, so block boundaries fall everywhere.
        Sha1 sha;
        size_t piece = 1;
        // The pieces run 1, 4, 13, 40, 121, 102 and so on, never 0, so the loop always advances.
        // The offset must grow before the piece changes.
        for (size_t at = 0; at < n; at += piece, piece = piece * 3 % 131 + 1)
            sha.update(bytes.data() + at, std::min(piece, n - at));
        std::string line;
        std::getline(expected, line);
        EXPECT_EQ(testpkg::toHex(sha.finish()), line) << "length " << n;
        EXPECT_EQ(testpkg::toHex(Sha1::of(bytes.data(), n)), line) << "length " << n;
    }
}
