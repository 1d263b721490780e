#pragma once

#include "network/FrameHeader.h"
#include "tools/install-server/ServerOptions.h"

#include <cstdint>
#include <deque>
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
    std::string sha256;   // hexadecimal, for the receipts
    bool loaded = false;  // read whole; a file that was not has had its problem printed

    const uint8_t* bytes() const { return data.data(); }
};

// The files of one installation exchange, in the order sent.
struct ServedList {
    std::vector<const ServedFile*> files;
    uint64_t bytes = 0;
};

// A router that gets files of its own after the common ones, chosen by its
// hardware address or, failing that, by its machine label.
struct RouterFiles {
    bool byMac = false;
    MacAddress mac{};
    std::string label;
    std::string origin;  // where it was configured, for messages
    std::vector<const ServedFile*> own;
    ServedList list;     // the common files, then its own
};

// What the clients of one server run get.
struct ServedContent {
    std::vector<ServedFile> files;             // the common list, in order
    std::deque<ServedFile> routerFiles;        // files only routers of their own get
    std::vector<RouterFiles> routers;
    std::map<std::string, ServedFile> drivers; // the driver package for each kernel release
    std::string offerText;
    bool keep = false;
    ServedList common;

    // The list of the router with this address and label.
    const ServedList& listFor(const MacAddress& mac, const std::string& label) const;
    // Builds the lists from files and routers; again after either changed.
    void arrangeLists();
};

// Reads the listed files, each router's own and every RELEASE.tpk of the
// driver folder. False when a file cannot be read, its name cannot travel,
// a list is empty or an exchange would need more server frames than its
// 16-bit sequence numbers allow; every problem is printed, one a line.
bool loadServedContent(const ServerOptions& options, ServedContent& content);

// Server frames of one exchange: the counters of both sides allow 65,535.
inline constexpr uint64_t maxExchangeFrames = 65535;
// A file costs its FILE reply, its data blocks and the empty block that ends it.
uint64_t framesForFile(uint64_t size);
