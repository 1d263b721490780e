#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// SHA-256 of the bytes as 64 lower-case hexadecimal digits, as sha256sum
// prints it: what a receipt records for each file sent.
std::string sha256Hex(const uint8_t* data, size_t size);
