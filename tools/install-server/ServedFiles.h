#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One file the server sends, read into memory once for every client: a
// file rewritten while the server runs changes nothing of what it sends.
struct ServedFile {
    std::string name;  // as the client sees it: the path's last component
    std::string path;
    std::vector<uint8_t> data;
    uint64_t size = 0;
    bool script = false;  // the client writes it into the target instead of installing it

    const uint8_t* bytes() const { return data.data(); }
};

// What every client of one server run gets.
struct ServedContent {
    std::vector<ServedFile> files;             // the installation exchange, in order
    std::map<std::string, ServedFile> drivers; // the driver package for each kernel release
    std::string offerText;
    bool keep = false;
};

// Maps the listed files and every RELEASE.tpk of the driver folder (none
// when the folder is empty). False with a message when a file cannot be
// read, its name cannot travel, or an exchange would need more server
// frames than its 16-bit sequence numbers allow.
bool loadServedContent(const std::vector<std::string>& files, const std::string& driverDirectory, ServedContent& content);

// Server frames of one exchange: the counters of both sides allow 65,535.
inline constexpr uint64_t maxExchangeFrames = 65535;
// A file costs its FILE reply, its data blocks and the empty block that ends it.
uint64_t framesForFile(uint64_t size);
