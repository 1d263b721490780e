#include "tools/tpk/KeyChoice.h"

#include "packages/signature/VerifyingKey.h"

#include <cstdio>

bool chooseSigningKey(const std::string* keyFile, SigningKey& key)
{
    if (keyFile)
        return readPrivateKey(*keyFile, key);
    // Holds a path, read like a given key file.
    static const char developmentKey[] = TPK_DEVELOPMENT_KEY;
    if (developmentKey[0] == '\0') {
        fprintf(stderr, "tpk: no --key given, and this build has no development key (it trusts PACKAGE_PUBLIC_KEY)\n");
        return false;
    }
    return readPrivateKey(developmentKey, key);
}

bool chooseVerifyingKey(const std::string* publicKeyFile, CurveBytes& publicKey)
{
    std::string problem;
    if (verifyingKey(publicKeyFile, publicKey, problem))
        return true;
    fprintf(stderr, "tpk: %s\n", problem.c_str());
    return false;
}
