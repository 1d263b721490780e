// Run by the build's configuration on the file PACKAGE_PUBLIC_KEY names:
// exit 0 when it holds a usable public key, 1 with the reason otherwise.

#include "packages/signature/PublicKeyCheck.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    FILE* file = fopen(argv[1], "rb");
    if (!file) {
        printf("cannot be read\n");
        return 1;
    }
    uint8_t key[33];
    size_t got = fread(key, 1, sizeof key, file);
    fclose(file);
    if (got != 32) {
        printf("must hold exactly 32 bytes\n");
        return 1;
    }
    PublicKeyProblem problem = checkPublicKey(key);
    if (problem != PublicKeyProblem::none) {
        printf("%s\n", publicKeyProblemText(problem));
        return 1;
    }
    return 0;
}
