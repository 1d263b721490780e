#pragma once

#include "tools/tpk/SigningKey.h"

#include <string>

// The key to sign with: the private key file given, else the build's
// development key. False with a message when there is neither.
bool chooseSigningKey(const std::string* keyFile, SigningKey& key);

// The key to check with: the public key file given, else the key this
// build's installers trust.
bool chooseVerifyingKey(const std::string* publicKeyFile, CurveBytes& publicKey);
