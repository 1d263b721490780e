#pragma once

#include "tools/install-server/ClientSession.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Where one router stands, as a plain value: what the progress lines, the
// status page, the exit count and the parent of the workers read, never
// the session itself. Texts from the router are kept as it sent them (cut
// to maxPeerText); each view escapes them its own way.
struct RouterSnapshot {
    MacAddress mac{};
    std::string label;
    std::string version;      // the second line of its discovery: the installer's version
    std::string release;      // of its last driver request
    ClientPhase phase = ClientPhase::drivers;
    ClientResult result = ClientResult::none;
    std::string file;         // the file being sent; empty between files
    uint64_t fileBytes = 0;
    uint64_t fileSize = 0;
    uint64_t filesDone = 0;
    uint64_t filesTotal = 0;
    uint64_t bytes = 0;       // of the installation's files, sent so far
    uint64_t bytesTotal = 0;
    uint64_t resends = 0;     // requests answered again because a reply was lost
    int64_t started = 0;      // wall-clock microseconds of the offer; 0 when never offered
    int64_t ended = 0;        // of the result; 0 while there is none
    int64_t lastHeard = 0;

    bool operator==(const RouterSnapshot&) const = default;

    // What the views show as its state: the result once there is one.
    const char* state() const;
    // Whether it took the offer: from then on its installation counts.
    bool accepted() const { return phase >= ClientPhase::accepted; }
    // Seconds from the offer to the result, or to now while running; 0 when never offered.
    double elapsedSeconds(int64_t nowMicros) const;
};

RouterSnapshot snapshotOf(const ClientSession& session);

// One snapshot as one message from a worker to its parent, and back. The
// first byte tells the kind of message.
inline constexpr uint8_t snapshotMessage = 'R';
std::vector<uint8_t> encodeSnapshot(const RouterSnapshot& snapshot);
bool decodeSnapshot(const uint8_t* bytes, size_t length, RouterSnapshot& snapshot);

// The largest message a worker sends its parent.
inline constexpr size_t maxWorkerMessage = 4096;

// The latest snapshot of every router, by hardware address.
using RouterTable = std::map<MacAddress, RouterSnapshot>;
