#pragma once

#include <cstdint>

// Whether 32 bytes can serve as the signer's public key. The verifier takes
// any x as given, so a key that is no point of the curve, or a point of
// small order, would let signatures be made without the private key; such
// keys are refused where a key is chosen (the build, tpk's options).
enum class PublicKeyProblem { none, offCurve, smallOrder };

PublicKeyProblem checkPublicKey(const uint8_t key[32]);

// "is not a point of the curve" or "is a point of small order".
const char* publicKeyProblemText(PublicKeyProblem problem);
