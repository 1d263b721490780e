#pragma once

#include "tools/install-server/RouterSnapshot.h"
#include "tools/install-server/ServerCounters.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// What the server serves, for the views.
struct ServerInfo {
    std::vector<std::string> interfaces;
    int64_t started = 0;
    std::vector<std::pair<std::string, uint64_t>> files;  // name and size, every list's files once
};

// One line of dnsmasq's log: a machine booting from the network.
struct BootEvent {
    int64_t when = 0;
    std::string text;
};

// Everything the views of one server run show: every router's latest
// snapshot, the counters of each serving loop and dnsmasq's events, behind
// one lock, so that the status page (in threads of its own) reads a whole
// copy while the loop writes. Bounded: past maxRows the rows of routers
// that never took an offer go first, then those longest finished.
class RouterBoard {
public:
    static constexpr size_t maxRows = 8192;
    static constexpr size_t maxBootEvents = 200;

    struct View {
        ServerInfo info;
        RouterTable rows;
        ServerCounters counters;
        std::deque<BootEvent> bootEvents;
        uint64_t droppedRows = 0;
    };

    void setInfo(ServerInfo info);
    void update(const RouterSnapshot& snapshot);
    void setCounters(unsigned loop, const ServerCounters& counters);
    void addBootEvent(int64_t when, const std::string& text);

    View view() const;
    RouterTable rows() const;
    unsigned finished() const;
    unsigned withResult(ClientResult result) const;
    uint64_t receiptFailures() const;

private:
    void evictRows();

    mutable std::mutex lock_;
    ServerInfo info_;
    RouterTable rows_;
    std::map<unsigned, ServerCounters> counters_;
    std::deque<BootEvent> bootEvents_;
    uint64_t droppedRows_ = 0;
    unsigned finished_ = 0;
};
