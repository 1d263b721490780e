#include "tools/install-server/ServerLoop.h"

#include "base/System.h"
#include "network/Datagram.h"
#include "network/LinkClock.h"
#include "tools/install-server/BoundedTable.h"
#include "tools/install-server/StopSignals.h"

#include <algorithm>
#include <cstdio>
#include <poll.h>

namespace {

constexpr int64_t pollIntervalMicros = 100000;
// Progress alone reaches the sink this often; events at once.
constexpr int64_t publishIntervalMicros = 200000;
constexpr int64_t sweepIntervalMicros = 1000000;
// A router that never took the offer broadcasts again within seconds when
// it still wants one; an ended installation's WTRM repeats within one.
constexpr int64_t forgetUnofferedMicros = 120 * 1000000LL;
constexpr int64_t forgetEndedMicros = 60 * 1000000LL;
// Refusals are as many as made-up addresses: only the first get receipts.
constexpr unsigned maxRefusedReceipts = 1000;

// Which sessions go first when there are too many: those that never took
// an offer (a flood of made-up addresses leaves only these), by when they
// were last heard; then ended installations; running ones last.
std::pair<int, int64_t> evictionOrder(const ClientSession& session)
{
    if (!session.accepted())
        return {0, session.lastHeard()};
    if (session.result() != ClientResult::none)
        return {1, session.ended()};
    return {2, session.lastHeard()};
}

} // namespace

bool BoardSink::publish(const RouterSnapshot& snapshot)
{
    board_.update(snapshot);
    return true;
}

void BoardSink::publishCounters(unsigned loop, const ServerCounters& counters)
{
    board_.setCounters(loop, counters);
}

ServerLoop::ServerLoop(std::vector<ServedInterface>& interfaces, const ServedContent& content, const ServerOptions& options,
                       SnapshotSink& sink, ServerProgress& progress, int receiptFolder, unsigned loopNumber)
    : interfaces_(interfaces), content_(content), options_(options), sink_(sink), progress_(progress), receipts_(receiptFolder),
      loopNumber_(loopNumber) {}

bool ServerLoop::ownAddress(const MacAddress& mac) const
{
    return std::any_of(interfaces_.begin(), interfaces_.end(), [&](const ServedInterface& served) { return served.link.mac == mac; });
}

void ServerLoop::handle(size_t index, const Frame& request, ssize_t length)
{
    if (length < ssize_t(frameHeaderSize))
        return counters_.count(Ignored::tooShort);
    FrameHeader header = decodeFrameHeader(request);
    // Linux hands a socket its own broadcasts back; other clients' frames
    // for other servers are none of this one's business.
    if (size_t(length) - frameHeaderSize != header.length)
        return counters_.count(Ignored::badLength);
    if (ownAddress(header.source))
        return counters_.count(Ignored::ownAddress);
    NetInterface& link = interfaces_[index].link;
    bool broadcast = isZeroMac(header.destination);
    if (!broadcast && header.destination != link.mac)
        return counters_.count(Ignored::otherDestination);
    int64_t now = nowMicros();
    auto found = sessions_.find(header.source);
    if (found == sessions_.end()) {
        if (!broadcast)
            return counters_.count(Ignored::unknownRouter);
        // Every worker sees every broadcast; the router's owner answers.
        if (!share_.takes(header.source))
            return counters_.count(Ignored::otherWorker);
        // Counted before any eviction, which must not give up this router's share.
        share_.began(header.source);
        if (sessions_.size() >= maxSessions)
            evict(now);
        found = sessions_.emplace(header.source, ClientSession(header.source, index)).first;
    }
    ClientSession& session = found->second;
    if (broadcast)
        session.moveTo(index);
    SessionEvent event;
    ClientResult before = session.result();
    unsigned resends = session.resends();
    ServedInterface& out = interfaces_[session.interface()];
    if (session.handle(request, out.link.mac, content_, options_.clients, now, reply_, event)) {
        size_t replyLength = frameDatagramLength(reply_);
        if (!out.unicast.valid() || !out.unicast.send(session.mac(), reply_.data(), replyLength))
            sendDatagram(out.link, reply_.data(), replyLength);
        counters_.replies += 1;
        counters_.bytesSent += replyLength;
        // A new offer starts the count of the router's resends again.
        counters_.resends += session.resends() > resends ? session.resends() - resends : 0;
        changed_.insert(session.mac());
    } else {
        counters_.count(Ignored::notAnswered);
    }
    progress_.report(session, event, now);
    if (event != SessionEvent::none) {
        changed_.insert(session.mac());
        eventPending_ = true;
    }
    if (before == ClientResult::none && session.result() != ClientResult::none)
        afterEnd(session);
}

// A session has just got its result: its receipt, and at once to the sink.
void ServerLoop::afterEnd(const ClientSession& session)
{
    bool refused = session.result() == ClientResult::refused;
    if (refused && refusedReceipts_ == maxRefusedReceipts && receipts_.enabled())
        progress_.note("further refused routers get no receipt");
    if (!refused || refusedReceipts_++ < maxRefusedReceipts)
        receipts_.write(session, content_);
    changed_.insert(session.mac());
    eventPending_ = true;
}

void ServerLoop::serveTurn(size_t index)
{
    int count = batch_.receive(interfaces_[index].link.socket.get());
    for (int i = 0; i < count; ++i) {
        unsigned at = unsigned(i);
        counters_.datagrams += 1;
        if (!batch_.fromProtocolPort(at))
            counters_.count(Ignored::foreignPort);
        else if (batch_.cut(at))
            counters_.count(Ignored::tooLong);
        else
            handle(index, batch_.frame(at), ssize_t(batch_.length(at)));
    }
}

void ServerLoop::publishChanged(int64_t nowMicros, bool now)
{
    if (!now && !eventPending_ && nowMicros - lastPublished_ < publishIntervalMicros)
        return;
    for (auto it = changed_.begin(); it != changed_.end();) {
        auto session = sessions_.find(*it);
        if (session != sessions_.end() && !sink_.publish(snapshotOf(session->second)))
            return;  // the rest stays marked for the next time
        it = changed_.erase(it);
    }
    counters_.receiptFailures = receipts_.failures();
    sink_.publishCounters(loopNumber_, counters_);
    eventPending_ = false;
    lastPublished_ = nowMicros;
}

// The session's last state reaches the sink before it goes: the board
// keeps the router's row.
void ServerLoop::forget(SessionMap::iterator session)
{
    sink_.publish(snapshotOf(session->second));
    changed_.erase(session->first);
    share_.ended(session->first);
    sessions_.erase(session);
}

void ServerLoop::sweep(int64_t nowMicros)
{
    if (nowMicros - lastSwept_ < sweepIntervalMicros)
        return;
    lastSwept_ = nowMicros;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        ClientSession& session = it->second;
        auto next = std::next(it);
        int64_t silent = nowMicros - session.lastHeard();
        if (session.accepted() && session.result() == ClientResult::none && silent > options_.quietAfterMicros) {
            session.end(ClientResult::quiet, nowMicros);
            afterEnd(session);
            progress_.ended(snapshotOf(session), nowMicros);
        } else if (session.result() != ClientResult::none ? nowMicros - session.ended() > forgetEndedMicros
                                                           : !session.accepted() && silent > forgetUnofferedMicros) {
            forget(it);
        }
        it = next;
    }
}

void ServerLoop::evict(int64_t nowMicros)
{
    for (const MacAddress& mac : keysToDrop(sessions_, maxSessions, evictionOrder)) {
        auto session = sessions_.find(mac);
        if (evictionOrder(session->second).first == 2) {
            session->second.end(ClientResult::quiet, nowMicros);
            afterEnd(session->second);
        }
        forget(session);
    }
}

void ServerLoop::endAll(int64_t nowMicros)
{
    for (auto& [mac, session] : sessions_)
        if (session.accepted() && session.result() == ClientResult::none) {
            session.end(ClientResult::interrupted, nowMicros);
            afterEnd(session);
        }
    receipts_.drain();
    publishChanged(nowMicros, true);
}

bool ServerLoop::run(const std::function<bool(int64_t nowMicros)>& finished)
{
    std::vector<pollfd> polled;
    for (const ServedInterface& served : interfaces_) {
        polled.push_back({served.link.socket.get(), POLLIN, 0});
        progress_.note("serving on " + served.name + " (" + formatMac(served.link.mac) + ")");
    }
    for (const LoopSource& source : sources_)
        polled.push_back({source.fd, POLLIN, 0});
    bool ok = true;
    while (!stopRequested()) {
        int ready = sys::pollFor(polled.data(), polled.size(), pollIntervalMicros);
        if (ready < 0) {
            perror("install-server: poll");
            ok = false;
            break;
        }
        for (size_t index = 0; ready > 0 && index < interfaces_.size(); ++index)
            if (polled[index].revents & POLLIN)
                serveTurn(index);
        for (size_t index = 0; ready > 0 && index < sources_.size(); ++index)
            if ((polled[interfaces_.size() + index].revents & (POLLIN | POLLHUP)) && !sources_[index].readable())
                polled[interfaces_.size() + index].fd = -1;
        int64_t now = nowMicros();
        sweep(now);
        publishChanged(now);
        if (finished(now))
            break;
    }
    int64_t now = nowMicros();
    endAll(now);
    RouterTable mine;
    for (const auto& [mac, session] : sessions_)
        mine[mac] = snapshotOf(session);
    progress_.finish(mine, now);
    return ok;
}
