#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using Sha1Digest = std::array<uint8_t, 20>;

// SHA-1 (FIPS 180-4), fed in pieces of any size.
class Sha1 {
public:
    Sha1() { reset(); }

    void reset();
    void update(const void* data, size_t size);
    // Pads, gives the digest and starts afresh.
    Sha1Digest finish();

    static Sha1Digest of(const void* data, size_t size);

private:
    void compress(const uint8_t* block);

    uint32_t state_[5];
    uint64_t length_;
    size_t used_;
    uint8_t block_[64];
};
