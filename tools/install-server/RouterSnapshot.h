#pragma once

#include "tools/install-server/ClientSession.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Where one router stands, as a plain value: what the progress lines, the
// exit count and the parent of the workers read, never the session itself.
struct RouterSnapshot {
    MacAddress mac{};
    std::string label;
    std::string release;      // of its last driver request
    ClientPhase phase = ClientPhase::drivers;
    std::string file;         // the file being sent; empty between files
    uint64_t fileBytes = 0;
    uint64_t fileSize = 0;
    unsigned filesDone = 0;
    uint64_t bytes = 0;       // of the installation's files, sent so far

    bool operator==(const RouterSnapshot&) const = default;
};

RouterSnapshot snapshotOf(const ClientSession& session);

// One snapshot as one message from a worker to its parent, and back.
std::vector<uint8_t> encodeSnapshot(const RouterSnapshot& snapshot);
bool decodeSnapshot(const uint8_t* bytes, size_t length, RouterSnapshot& snapshot);

// The largest message encodeSnapshot makes.
inline constexpr size_t maxSnapshotMessage = 3 * 65535 + 64;

// The latest snapshot of every router, by hardware address.
using RouterTable = std::map<MacAddress, RouterSnapshot>;
unsigned finishedRouters(const RouterTable& table);
