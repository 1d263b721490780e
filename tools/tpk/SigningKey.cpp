#include "tools/tpk/SigningKey.h"

#include "base/FileDescriptor.h"
#include "base/System.h"
#include "packages/signature/KeyFile.h"
#include "packages/signature/PackageSignature.h"
#include "packages/signature/SignatureHash.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace {

// L, the order of G, little-endian.
constexpr CurveBytes groupOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                   0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
constexpr char nonceLabel[] = "tpk package signature nonce";

CurveBytes reduced(const uint8_t* bytes, size_t size)
{
    // The reduction takes 64 bytes, so shorter little-endian input is widened with zeros; size
    // must not exceed 64.
    uint8_t wide[64] = {};
    memcpy(wide, bytes, size);
    CurveBytes out;
    crypto_core_ed25519_scalar_reduce(out.data(), wide);
    return out;
}

CurveBytes small(uint8_t value)
{
    CurveBytes out{};
    out[0] = value;
    return out;
}

bool sodiumReady()
{
    return sodium_init() >= 0;
}

bool writeExactly(const std::string& path, const uint8_t* data, size_t size, mode_t mode)
{
    FileDescriptor file = FileDescriptor::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (!file || !sys::writeAll(file.get(), data, size) || !file.close()) {
        fprintf(stderr, "tpk: cannot write %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

} // namespace

bool completeSigningKey(SigningKey& key)
{
    if (!sodiumReady())
        return false;
    CurveBytes minusOne;
    crypto_core_ed25519_scalar_sub(minusOne.data(), groupOrder.data(), small(1).data());
    // A secret that reduction changes is L or more. Of the values below L, 0, 1 and L - 1 are
    // refused.
    if (memcmp(reduced(key.secret.data(), 32).data(), key.secret.data(), 32) != 0 || key.secret == small(0) || key.secret == small(1)
        || key.secret == minusOne)
        return false;
    CurveBytes zero = small(0), nine = small(9);
    // With 0 as the first factor the point at x = 9 drops out, and the result is x(a·G).
    key.publicKey = montgomeryVerify(zero.data(), key.secret.data(), nine.data());
    // The verifier takes the even point P with this x. P - a·G is the point at
    // infinity exactly when a·G is P; otherwise a·G = -P and -a is the key.
    CurveBytes one = small(1), negated;
    crypto_core_ed25519_scalar_negate(negated.data(), key.secret.data());
    // Swapping a for -a leaves publicKey valid, since both points share one x.
    if (montgomeryVerify(one.data(), negated.data(), key.publicKey.data()) != zero)
        key.secret = negated;
    return true;
}

bool generateSigningKey(SigningKey& key)
{
    if (!sodiumReady())
        return false;
    // Only a scalar of 0, 1 or L - 1 sends the loop round again, so the first attempt is all but
    // certain to do.
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint8_t random[64];
        randombytes_buf(random, sizeof random);
        crypto_core_ed25519_scalar_reduce(key.secret.data(), random);
        sodium_memzero(random, sizeof random);
        if (completeSigningKey(key))
            return true;
    }
    return false;
}

SignatureBlock signDigest(const SigningKey& key, const Sha1Digest& digest)
{
    SignatureBlock block{};
    memcpy(block.data(), digest.data(), digest.size());

    // k = SHA-512(label ‖ a ‖ d) mod L, never 0 in practice; the counter
    // byte moves it on should it be.
    CurveBytes k{};
    for (uint8_t counter = 0; k == small(0); ++counter) {
        crypto_hash_sha512_state state;
        uint8_t wide[64];
        crypto_hash_sha512_init(&state);
        // sizeof counts the label's closing zero byte too. No random input enters the hash, so
        // signing the same digest twice with one key gives the same block.
        crypto_hash_sha512_update(&state, reinterpret_cast<const uint8_t*>(nonceLabel), sizeof nonceLabel);
        crypto_hash_sha512_update(&state, &counter, 1);
        crypto_hash_sha512_update(&state, key.secret.data(), key.secret.size());
        crypto_hash_sha512_update(&state, digest.data(), digest.size());
        crypto_hash_sha512_final(&state, wide);
        crypto_core_ed25519_scalar_reduce(k.data(), wide);
        sodium_memzero(wide, sizeof wide);
    }

    CurveBytes zero = small(0);
    // The factor 0 again removes the public point and leaves x(k·G).
    CurveBytes xR = montgomeryVerify(zero.data(), k.data(), key.publicKey.data());
    Hash256 rHash = signatureHash(xR.data(), xR.size());
    uint8_t* r = block.data() + signatureROffset;
    memcpy(r, rHash.data(), signatureRSize);

    // v = (k - h)·a⁻¹ mod L, so that v·P + h·G = k·G = R.
    CurveBytes h = signatureChallenge(digest, r);
    // The challenge fills 32 bytes and may be L or more, so it is brought below L before the
    // subtraction.
    CurveBytes hModL = reduced(h.data(), h.size());
    CurveBytes difference, inverse, v;
    crypto_core_ed25519_scalar_sub(difference.data(), k.data(), hModL.data());
    // The inverse exists because L is prime and completeSigningKey refuses 0.
    crypto_core_ed25519_scalar_invert(inverse.data(), key.secret.data());
    crypto_core_ed25519_scalar_mul(v.data(), difference.data(), inverse.data());
    memcpy(block.data() + signatureVOffset, v.data(), v.size());
    sodium_memzero(k.data(), k.size());
    return block;
}

bool writeKeyFiles(const std::string& name, const SigningKey& key)
{
    // The private key goes first. If its file already exists, O_EXCL makes this fail and nothing
    // is written; a failure on the public file leaves the new private one behind.
    return writeExactly(name, key.secret.data(), key.secret.size(), 0600)
           && writeExactly(name + ".pub", key.publicKey.data(), key.publicKey.size(), 0644);
}

bool readPrivateKey(const std::string& path, SigningKey& key)
{
    std::string problem;
    if (!readKeyFile(path, key.secret.data(), key.secret.size(), problem)) {
        fprintf(stderr, "tpk: %s\n", problem.c_str());
        return false;
    }
    if (!completeSigningKey(key)) {
        fprintf(stderr, "tpk: %s holds no valid private key\n", path.c_str());
        return false;
    }
    return true;
}
