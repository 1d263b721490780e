#pragma once

#include "packages/signature/MontgomeryLadder.h"

#include <string>

// The key packages are checked with: the public key file given (read with
// readPublicKeyFile, problem set when it is refused), else the key this
// build's installers trust.
[[nodiscard]] bool verifyingKey(const std::string* publicKeyFile, CurveBytes& publicKey, std::string& problem);
