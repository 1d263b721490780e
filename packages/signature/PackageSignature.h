#pragma once

#include "packages/format/PartReader.h"
#include "packages/signature/MontgomeryLadder.h"

// The first 68 bytes of a signature part: the SHA-1 digest of the signed
// bytes (0..19), r (20..35) and the scalar v (36..67, little-endian).
inline constexpr size_t signatureBlockSize = 68;
inline constexpr size_t signatureROffset = 20;
inline constexpr size_t signatureRSize = 16;
inline constexpr size_t signatureVOffset = 36;

// The scalar h of a signature from its digest d and its r: signatureHash(d)
// with bytes 8..23 exclusive-ored with r, then clamped (the three lowest bits
// cleared, bit 255 cleared and bit 254 set). The signer derives it the same way.
CurveBytes signatureChallenge(const Sha1Digest& digest, const uint8_t r[signatureRSize]);

// Whether block is a valid signature of digest under publicKey: its
// digest field equals digest, and the r the curve gives back equals its r.
bool signatureHolds(const Sha1Digest& digest, const uint8_t block[signatureBlockSize], const CurveBytes& publicKey);

// Checks the signature part the reader stands on against the digest of the
// bytes before it, with the installer's packagePublicKey or the given key.
// Consumes the 68-byte block without digesting it; prints nothing.
[[nodiscard]] bool verifyPackageSignature(PartReader& reader);
[[nodiscard]] bool verifyPackageSignature(PartReader& reader, const CurveBytes& publicKey);
