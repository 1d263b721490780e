/*
 * Checks the signature hash in two steps against values computed by Python. hashWithConstants is
 * given the standard constants and must equal SHA-256, which proves the structure. signatureHash
 * must then equal a SHA-256 written out in the script with constants derived there, which proves
 * the built-in constants.
 */
#include "packages/signature/SignatureHash.h"

#include "tests/packages/HexBytes.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace testpkg;

namespace {

// SHA-256's own constants: with them the structure must give SHA-256.
const HashConstants sha256Constants = {
    {0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01,
     0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc,
     0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
     0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
     0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08,
     0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
     0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2},
    {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
};

} // namespace

TEST(SignatureHash, HasTheStructureOfSha256AndItsOwnConstants)
{
    // Python derives the constants from the rule written beside them and
    // hashes the same inputs with SHA-256 and with a plain SHA-256 written
    // out with the derived constants.
    const char* script = R"(
import hashlib, struct
data = b"".join(hashlib.sha512(b"tpk signatureHash constants %d" % i).digest() for i in range(5))
words = struct.unpack(">72I", data[:288])
K, H = words[:64], words[64:]
def rotr(x, n): return (x >> n | x << (32 - n)) & 0xffffffff
def custom(msg):
    h = list(H)
    msg = msg + b"\x80" + bytes((55 - len(msg)) % 64) + struct.pack(">Q", 8 * len(msg))
    for at in range(0, len(msg), 64):
        w = list(struct.unpack(">16I", msg[at:at + 64]))
        for t in range(16, 64):
            s0 = rotr(w[t-15], 7) ^ rotr(w[t-15], 18) ^ (w[t-15] >> 3)
            s1 = rotr(w[t-2], 17) ^ rotr(w[t-2], 19) ^ (w[t-2] >> 10)
            w.append((w[t-16] + s0 + w[t-7] + s1) & 0xffffffff)
        a, b, c, d, e, f, g, hh = h
        for t in range(64):
            t1 = (hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + w[t]) & 0xffffffff
            t2 = ((rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) & 0xffffffff
            a, b, c, d, e, f, g, hh = (t1 + t2) & 0xffffffff, a, b, c, (d + t1) & 0xffffffff, e, f, g
        h = [(x + y) & 0xffffffff for x, y in zip(h, [a, b, c, d, e, f, g, hh])]
    return struct.pack(">8I", *h)
for n in [0, 20, 32, 55, 56, 63, 64, 65, 119, 200]:
    msg = bytes((i * 13 + n) & 255 for i in range(n))
    print(n, hashlib.sha256(msg).hexdigest(), custom(msg).hex())
)";
    // The script joins five SHA-512 digests, 320 bytes, and reads the first 288 as 72 big-endian
    // words: 64 round constants, then 8 starting values. Its lengths sit around the padding
    // limits: 55 bytes plus the 0x80 byte and the 8-byte length fill one block exactly, while 56
    // need a second.
    CommandResult python = runCommand("/usr/bin/python3 -c " + shellQuote(script));
    ASSERT_EQ(python.exitCode, 0) << python.output;
    std::istringstream lines(python.output);
    size_t n;
    std::string sha256, own;
    int count = 0;
    // Each line holds the length, the SHA-256 and the hash with the derived constants, in that
    // order.
    while (lines >> n >> sha256 >> own) {
        // The bytes must follow the script's formula; for n = 20 they start 20, 33, 46.
        std::string msg(n, '\0');
        for (size_t i = 0; i < n; ++i)
            msg[i] = char((i * 13 + n) & 255);
        EXPECT_EQ(toHex(hashWithConstants(sha256Constants, msg.data(), n)), sha256) << n;
        EXPECT_EQ(toHex(signatureHash(msg.data(), n)), own) << n;
        ++count;
    }
    // Without this, output that is empty or cannot be parsed would end the loop early and pass.
    // The number must follow the script's list of lengths.
    EXPECT_EQ(count, 10);
}
