/*
 * Mixes the digest and r into the scalar h that signatureHolds passes to montgomeryVerify.
 */
#include "packages/signature/PackageSignature.h"

#include "packages/signature/SignatureHash.h"

#include <cstring>

CurveBytes signatureChallenge(const Sha1Digest& digest, const uint8_t r[signatureRSize])
{
    Hash256 e = signatureHash(digest.data(), digest.size());
    CurveBytes h;
    memcpy(h.data(), e.data(), h.size());
    // Bytes 8 to 23 lie clear of bytes 0 and 31, so the clamping below drops no bit of r.
    for (size_t i = 0; i < signatureRSize; ++i)
        h[8 + i] ^= r[i];
    h[0] &= 0xF8;
    h[31] = uint8_t((h[31] & 0x7F) | 0x40);
    return h;
}
