#include "packages/VerifyingKey.h"

#include "packages/KeyFile.h"
#include "packages/PackagePublicKey.h"

bool verifyingKey(const std::string* publicKeyFile, CurveBytes& publicKey, std::string& problem)
{
    if (publicKeyFile)
        return readPublicKeyFile(*publicKeyFile, publicKey, problem);
    publicKey = packagePublicKey;
    return true;
}
