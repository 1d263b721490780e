/*
 * Checks a package signature in two layers: verifyPackageSignature takes the digest and the
 * signature block from a PartReader, and signatureHolds compares and computes on those bytes
 * alone. Every failure, a short block included, comes back as a plain false.
 */
#include "packages/signature/PackageSignature.h"

#include "packages/signature/PackagePublicKey.h"
#include "packages/signature/SignatureHash.h"

#include <cstring>

bool verifyPackageSignature(PartReader& reader, const CurveBytes& publicKey)
{
    if (!reader.digestOn())
        return false;
    Sha1Digest digest = reader.closeDigest();
    if (reader.remaining() < signatureBlockSize)
        return false;
    uint8_t block[signatureBlockSize];
    if (reader.readUndigested(block, sizeof block) != sizeof block)
        return false;
    return signatureHolds(digest, block, publicKey);
}

bool signatureHolds(const Sha1Digest& digest, const uint8_t block[signatureBlockSize], const CurveBytes& publicKey)
{
    // Ties the block to the bytes actually read; the curve check below then runs on a digest known
    // to match.
    if (memcmp(block, digest.data(), digest.size()) != 0)
        return false;
    const uint8_t* r = block + signatureROffset;
    CurveBytes h = signatureChallenge(digest, r);
    CurveBytes y = montgomeryVerify(block + signatureVOffset, h.data(), publicKey.data());
    Hash256 check = signatureHash(y.data(), y.size());
    // The hash has 32 bytes but r only 16, so just the first half of check is compared.
    return memcmp(check.data(), r, signatureRSize) == 0;
}

bool verifyPackageSignature(PartReader& reader)
{
    return verifyPackageSignature(reader, packagePublicKey);
}
