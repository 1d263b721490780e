#pragma once

#include "tools/install-server/RouterSnapshot.h"
#include "tools/install-server/ServedFiles.h"
#include "tools/install-server/ServedInterface.h"
#include "tools/install-server/ServerOptions.h"
#include "tools/install-server/ServerProgress.h"

#include <functional>
#include <set>
#include <vector>

// Where a loop's router snapshots go: the table of its own process, or the
// parent of the workers.
class SnapshotSink {
public:
    virtual ~SnapshotSink() = default;
    // False when the snapshot cannot be taken now; it is offered again later.
    virtual bool publish(const RouterSnapshot& snapshot) = 0;
};

// Keeps the snapshots in this process's table.
class TableSink final : public SnapshotSink {
public:
    explicit TableSink(RouterTable& table) : table_(table) {}
    bool publish(const RouterSnapshot& snapshot) override;

private:
    RouterTable& table_;
};

// Answers every router on its interfaces: a bounded number of datagrams
// from one interface before turning to the next, never waiting for any one
// router. What each router's state becomes goes to the sink: at once after
// an event, and at most every few hundred milliseconds for mere progress.
class ServerLoop {
public:
    ServerLoop(std::vector<ServedInterface>& interfaces, const ServedContent& content, const ServerOptions& options,
               SnapshotSink& sink, bool progressInPlace);

    // Serves until a stop signal, or until finished says so (asked after
    // every turn with the time). 0, or 1 when waiting failed.
    int run(const std::function<bool(int64_t nowMicros)>& finished);

private:
    void serveTurn(size_t index);
    void handle(size_t index, const Frame& request, ssize_t length);
    bool ownAddress(const MacAddress& mac) const;
    void publishChanged(int64_t nowMicros);

    std::vector<ServedInterface>& interfaces_;
    const ServedContent& content_;
    const ServerOptions& options_;
    SnapshotSink& sink_;
    ServerProgress progress_;
    SessionMap sessions_;
    std::set<MacAddress> changed_;  // sessions whose snapshot the sink has not seen yet
    bool eventPending_ = false;
    int64_t lastPublished_ = 0;
    Frame request_{};
    Frame reply_{};
};
