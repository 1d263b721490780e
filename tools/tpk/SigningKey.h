#pragma once

#include "packages/format/Sha1.h"
#include "packages/signature/MontgomeryLadder.h"

#include <array>
#include <string>

using SignatureBlock = std::array<uint8_t, 68>;

// A package signing key pair: the secret scalar a modulo the order L of G,
// normalised so that a·G is the point with the even y (the one the
// verifier rebuilds from the public x), and publicKey = x(a·G).
struct SigningKey {
    CurveBytes secret{};
    CurveBytes publicKey{};
};

// A fresh key pair from 64 random bytes.
bool generateSigningKey(SigningKey& key);

// Completes a key from its secret: checks the scalar, normalises it and
// computes the public key. False for a scalar that is no valid key.
bool completeSigningKey(SigningKey& key);

// The signature block d ‖ r ‖ v for the 20-byte digest d, with a nonce
// derived from the secret and d, so that no nonce serves two digests.
SignatureBlock signDigest(const SigningKey& key, const Sha1Digest& digest);

// Key files: the private key holds the 32 secret bytes (mode 0600), the
// public key file NAME.pub the 32 public bytes (read by
// packages/signature/KeyFile.h). Errors go to standard error.
bool writeKeyFiles(const std::string& name, const SigningKey& key);
bool readPrivateKey(const std::string& path, SigningKey& key);
