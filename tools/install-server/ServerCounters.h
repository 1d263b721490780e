#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Why a datagram got no answer, for the metrics.
enum class Ignored {
    tooShort,          // shorter than a frame header
    tooLong,           // longer than a frame: it would be answered as its first 4,096 bytes
    badLength,         // its header's length is not what arrived
    foreignPort,       // not from the protocol's port
    ownAddress,        // this server's own broadcast, handed back
    otherDestination,  // a frame for another interface
    unknownRouter,     // addressed to this server by a router it has no session with
    otherWorker,       // a broadcast from a router that another worker serves
    notAnswered,       // out of sequence, refused, or a request its phase has no answer to
};
inline constexpr size_t ignoredKinds = size_t(Ignored::notAnswered) + 1;
const char* ignoredName(Ignored reason);

// What one serving loop has done so far; the parent of the workers adds
// up the latest counters of each.
struct ServerCounters {
    uint64_t datagrams = 0;    // received
    uint64_t replies = 0;      // sent, resends included
    uint64_t resends = 0;
    uint64_t bytesSent = 0;    // of replies, headers included
    uint64_t receiptFailures = 0;
    std::array<uint64_t, ignoredKinds> ignored{};

    void count(Ignored reason) { ++ignored[size_t(reason)]; }
    ServerCounters& operator+=(const ServerCounters& other);
};

// One worker's counters as one message to its parent, and back.
inline constexpr uint8_t countersMessage = 'C';
std::vector<uint8_t> encodeCounters(uint8_t worker, const ServerCounters& counters);
bool decodeCounters(const uint8_t* bytes, size_t length, uint8_t& worker, ServerCounters& counters);
