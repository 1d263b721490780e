/*
 * Picks the verifying key: a null publicKeyFile selects the built-in one, while a refused file
 * fails the call without falling back to it.
 */
#include "packages/signature/VerifyingKey.h"

#include "packages/signature/KeyFile.h"
#include "packages/signature/PackagePublicKey.h"

bool verifyingKey(const std::string* publicKeyFile, CurveBytes& publicKey, std::string& problem)
{
    if (publicKeyFile)
        return readPublicKeyFile(*publicKeyFile, publicKey, problem);
    publicKey = packagePublicKey;
    return true;
}
