#pragma once

#include <string>
#include <vector>

// What kiln did, one line a step: each line is printed as it happens and,
// once everything has worked, kept on the new system in "/var/log/kiln". A
// failed run writes no record, so the disk stays as the installer left it.
class KilnRecord {
public:
    static constexpr const char* path = "/var/log/kiln";

    void add(std::string line);
    // Prints "kiln: FAILED: " and the line. The record is not written.
    void fail(const std::string& line);
    // Writes the record whole or not at all; false with the reason printed.
    bool write() const;

private:
    std::vector<std::string> lines_;
};
