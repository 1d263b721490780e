// Makes the development package signing key pair of a build tree, once:
// when the key already exists it is kept, so that packages signed earlier
// in this tree stay valid.

#include "tools/tpk/SigningKey.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: tpk-devkey KEYFILE\n");
        return 2;
    }
    std::string key = argv[1];
    if (access(key.c_str(), F_OK) == 0 && access((key + ".pub").c_str(), F_OK) == 0)
        return 0;
    std::string folder = key.substr(0, key.rfind('/'));
    mkdir(folder.c_str(), 0700);
    unlink(key.c_str());
    unlink((key + ".pub").c_str());
    SigningKey pair;
    if (!generateSigningKey(pair) || !writeKeyFiles(key, pair))
        return 1;
    printf("Generated a development package signing key: %s (public half %s.pub).\n"
           "Installers of this build trust it; give PACKAGE_PUBLIC_KEY for a release build.\n",
           key.c_str(), key.c_str());
    return 0;
}
