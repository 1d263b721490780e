#include "tools/install-server/FileDigest.h"

#include <sodium.h>

std::string sha256Hex(const uint8_t* data, size_t size)
{
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, data, size);
    char text[2 * sizeof hash + 1];
    sodium_bin2hex(text, sizeof text, hash, sizeof hash);
    return text;
}
