#pragma once

#include <cstdint>

// Fills 16 bytes with a random (version 4) UUID from "/dev/urandom"; when that
// cannot be opened, reports "urandom" and leaves the bytes as they were.
void makeRandomUuid(uint8_t (&uuid)[16]);
