#include "tools/install-server/RouterBoard.h"

#include "tools/install-server/BoundedTable.h"

#include <algorithm>

namespace {

bool isFinished(const RouterSnapshot& row)
{
    return row.result == ClientResult::finished;
}

// Which rows go first when the board is full: those of routers that never
// took an offer (refused, only fetched drivers, or offered and silent,
// which is what a flood of made-up addresses leaves), by when they were
// last heard; then ended installations, by when they ended. Running
// installations go last.
std::pair<int, int64_t> evictionOrder(const RouterSnapshot& row)
{
    if (!row.accepted())
        return {0, row.lastHeard};
    if (row.result != ClientResult::none)
        return {1, row.ended};
    return {2, row.lastHeard};
}

} // namespace

void RouterBoard::setInfo(ServerInfo info)
{
    std::lock_guard<std::mutex> hold(lock_);
    info_ = std::move(info);
}

void RouterBoard::update(const RouterSnapshot& snapshot)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto [row, added] = rows_.try_emplace(snapshot.mac, snapshot);
    if (!added) {
        finished_ -= isFinished(row->second) ? 1 : 0;
        row->second = snapshot;
    }
    finished_ += isFinished(snapshot) ? 1 : 0;
    if (rows_.size() > maxRows)
        evictRows();
}

void RouterBoard::evictRows()
{
    for (const MacAddress& mac : keysToDrop(rows_, maxRows, evictionOrder)) {
        auto row = rows_.find(mac);
        finished_ -= isFinished(row->second) ? 1 : 0;
        rows_.erase(row);
        ++droppedRows_;
    }
}

void RouterBoard::setCounters(unsigned loop, const ServerCounters& counters)
{
    std::lock_guard<std::mutex> hold(lock_);
    counters_[loop] = counters;
}

void RouterBoard::addBootEvent(int64_t when, const std::string& text)
{
    std::lock_guard<std::mutex> hold(lock_);
    bootEvents_.push_back({when, text});
    if (bootEvents_.size() > maxBootEvents)
        bootEvents_.pop_front();
}

RouterBoard::View RouterBoard::view() const
{
    std::lock_guard<std::mutex> hold(lock_);
    View view{info_, rows_, {}, bootEvents_, droppedRows_};
    for (const auto& [loop, counters] : counters_)
        view.counters += counters;
    return view;
}

RouterTable RouterBoard::rows() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return rows_;
}

unsigned RouterBoard::finished() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return finished_;
}

unsigned RouterBoard::withResult(ClientResult result) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return unsigned(std::count_if(rows_.begin(), rows_.end(), [&](const auto& entry) { return entry.second.result == result; }));
}

uint64_t RouterBoard::receiptFailures() const
{
    std::lock_guard<std::mutex> hold(lock_);
    uint64_t failures = 0;
    for (const auto& [loop, counters] : counters_)
        failures += counters.receiptFailures;
    return failures;
}
