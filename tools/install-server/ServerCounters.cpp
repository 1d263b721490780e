#include "tools/install-server/ServerCounters.h"

#include "base/Endian.h"

namespace {

// The kind, the worker's number, then every counter as 64 bits, little-endian.
constexpr size_t countersAt = 2;
constexpr size_t counterCount = 5 + ignoredKinds;

template <typename Counters, typename Visit>
void eachCounter(Counters& c, Visit visit)
{
    visit(c.datagrams);
    visit(c.replies);
    visit(c.resends);
    visit(c.bytesSent);
    visit(c.receiptFailures);
    for (auto& ignored : c.ignored)
        visit(ignored);
}

} // namespace

const char* ignoredName(Ignored reason)
{
    switch (reason) {
    case Ignored::tooShort: return "too_short";
    case Ignored::tooLong: return "too_long";
    case Ignored::badLength: return "bad_length";
    case Ignored::foreignPort: return "foreign_port";
    case Ignored::ownAddress: return "own_address";
    case Ignored::otherDestination: return "other_destination";
    case Ignored::unknownRouter: return "unknown_router";
    case Ignored::otherWorker: return "other_worker";
    case Ignored::notAnswered: return "not_answered";
    }
    return "?";
}

ServerCounters& ServerCounters::operator+=(const ServerCounters& other)
{
    datagrams += other.datagrams;
    replies += other.replies;
    resends += other.resends;
    bytesSent += other.bytesSent;
    receiptFailures += other.receiptFailures;
    for (size_t i = 0; i < ignoredKinds; ++i)
        ignored[i] += other.ignored[i];
    return *this;
}

std::vector<uint8_t> encodeCounters(uint8_t worker, const ServerCounters& counters)
{
    std::vector<uint8_t> out(countersAt + 8 * counterCount);
    out[0] = countersMessage;
    out[1] = worker;
    size_t at = countersAt;
    eachCounter(counters, [&](uint64_t value) {
        storeLe64(out.data() + at, value);
        at += 8;
    });
    return out;
}

bool decodeCounters(const uint8_t* bytes, size_t length, uint8_t& worker, ServerCounters& counters)
{
    if (length != countersAt + 8 * counterCount || bytes[0] != countersMessage)
        return false;
    worker = bytes[1];
    size_t at = countersAt;
    eachCounter(counters, [&](uint64_t& value) {
        value = loadLe64(bytes + at);
        at += 8;
    });
    return true;
}
