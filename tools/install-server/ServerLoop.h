#pragma once

#include "tools/install-server/DatagramBatch.h"
#include "tools/install-server/Receipts.h"
#include "tools/install-server/RouterBoard.h"
#include "tools/install-server/RouterSnapshot.h"
#include "tools/install-server/ServedFiles.h"
#include "tools/install-server/ServedInterface.h"
#include "tools/install-server/ServerCounters.h"
#include "tools/install-server/ServerOptions.h"
#include "tools/install-server/ServerProgress.h"
#include "tools/install-server/WorkerShares.h"

#include <functional>
#include <map>
#include <set>
#include <vector>

using SessionMap = std::map<MacAddress, ClientSession>;

// Where a loop's router snapshots and counters go: the board of its own
// process, or the parent of the workers.
class SnapshotSink {
public:
    virtual ~SnapshotSink() = default;
    // False when the snapshot cannot be taken now; it is offered again later.
    virtual bool publish(const RouterSnapshot& snapshot) = 0;
    virtual void publishCounters(unsigned loop, const ServerCounters& counters) = 0;
};

// Keeps them on this process's board.
class BoardSink final : public SnapshotSink {
public:
    explicit BoardSink(RouterBoard& board) : board_(board) {}
    bool publish(const RouterSnapshot& snapshot) override;
    void publishCounters(unsigned loop, const ServerCounters& counters) override;

private:
    RouterBoard& board_;
};

// Another descriptor the loop watches beside its interfaces, such as
// dnsmasq's log; readable gives false once the source has ended.
struct LoopSource {
    int fd;
    std::function<bool()> readable;
};

// Answers every router on its interfaces: a bounded number of datagrams
// from one interface before turning to the next, never waiting for any one
// router. What each router's state becomes goes to the sink: at once after
// an event, and at most every few hundred milliseconds for mere progress.
// Its sessions are bounded: a router that never took an offer is forgotten
// after two minutes of silence, an ended installation after one, and past
// maxSessions the least useful sessions go first (see sweep).
class ServerLoop {
public:
    static constexpr size_t maxSessions = 16384;

    ServerLoop(std::vector<ServedInterface>& interfaces, const ServedContent& content, const ServerOptions& options,
               SnapshotSink& sink, ServerProgress& progress, int receiptFolder, unsigned loopNumber = 0);

    void watch(LoopSource source) { sources_.push_back(std::move(source)); }
    // The routers of this worker, when several share them; alone, the loop
    // takes every router.
    void shareWith(WorkerShare share) { share_ = std::move(share); }

    // Serves until a stop signal, or until finished says so (asked after
    // every turn with the time). Then every installation still running is
    // ended as interrupted and its receipt written. False when waiting
    // failed.
    bool run(const std::function<bool(int64_t nowMicros)>& finished);

private:
    void serveTurn(size_t index);
    void handle(size_t index, const Frame& request, ssize_t length);
    bool ownAddress(const MacAddress& mac) const;
    void afterEnd(const ClientSession& session);
    void publishChanged(int64_t nowMicros, bool now = false);
    void sweep(int64_t nowMicros);
    void evict(int64_t nowMicros);
    void forget(SessionMap::iterator session);
    void endAll(int64_t nowMicros);

    std::vector<ServedInterface>& interfaces_;
    const ServedContent& content_;
    const ServerOptions& options_;
    SnapshotSink& sink_;
    ServerProgress& progress_;
    ReceiptWriter receipts_;
    unsigned loopNumber_;
    std::vector<LoopSource> sources_;
    SessionMap sessions_;
    std::set<MacAddress> changed_;  // sessions whose snapshot the sink has not seen yet
    ServerCounters counters_;
    bool eventPending_ = false;
    int64_t lastPublished_ = 0;
    int64_t lastSwept_ = 0;
    unsigned refusedReceipts_ = 0;
    WorkerShare share_;
    // At most one batch from one socket before the next socket's turn, so
    // that a busy interface never starves another.
    DatagramBatch batch_;
    Frame reply_{};
};
