#include "tools/install-server/ServerLoop.h"

#include "base/System.h"
#include "network/Datagram.h"
#include "network/LinkClock.h"
#include "tools/common/CommandLine.h"
#include "tools/install-server/StopSignals.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <poll.h>

namespace {

// At most this many datagrams from one socket before the next socket's
// turn, so that a busy interface never starves another.
constexpr int datagramsPerTurn = 32;
constexpr int64_t pollIntervalMicros = 100000;
// Progress alone reaches the sink this often; events at once.
constexpr int64_t publishIntervalMicros = 200000;

} // namespace

bool TableSink::publish(const RouterSnapshot& snapshot)
{
    table_[snapshot.mac] = snapshot;
    return true;
}

ServerLoop::ServerLoop(std::vector<ServedInterface>& interfaces, const ServedContent& content, const ServerOptions& options,
                       SnapshotSink& sink, bool progressInPlace)
    : interfaces_(interfaces), content_(content), options_(options), sink_(sink), progress_(progressInPlace) {}

bool ServerLoop::ownAddress(const MacAddress& mac) const
{
    return std::any_of(interfaces_.begin(), interfaces_.end(), [&](const ServedInterface& served) { return served.link.mac == mac; });
}

void ServerLoop::handle(size_t index, const Frame& request, ssize_t length)
{
    if (length < ssize_t(frameHeaderSize))
        return;
    FrameHeader header = decodeFrameHeader(request);
    // Linux hands a socket its own broadcasts back; other clients' frames
    // for other servers are none of this one's business.
    if (size_t(length) - frameHeaderSize != header.length || ownAddress(header.source))
        return;
    NetInterface& link = interfaces_[index].link;
    bool broadcast = isZeroMac(header.destination);
    if (!broadcast && header.destination != link.mac)
        return;
    auto found = sessions_.find(header.source);
    if (found == sessions_.end()) {
        if (!broadcast)
            return;
        found = sessions_.emplace(header.source, ClientSession(header.source, index)).first;
    }
    ClientSession& session = found->second;
    if (broadcast)
        session.moveTo(index);
    SessionEvent event;
    ServedInterface& out = interfaces_[session.interface()];
    if (session.handle(request, out.link.mac, content_, options_.clients, reply_, event)) {
        size_t replyLength = frameDatagramLength(reply_);
        if (!out.unicast.valid() || !out.unicast.send(session.mac(), reply_.data(), replyLength))
            sendDatagram(out.link, reply_.data(), replyLength);
        changed_.insert(session.mac());
    }
    progress_.report(session, event, nowMicros());
    if (event != SessionEvent::none) {
        changed_.insert(session.mac());
        eventPending_ = true;
    }
}

void ServerLoop::serveTurn(size_t index)
{
    for (int count = 0; count < datagramsPerTurn; ++count) {
        ssize_t length = receiveDatagram(interfaces_[index].link, request_);
        if (length < 0 && errno != EPROTO)
            return;
        handle(index, request_, length);
    }
}

void ServerLoop::publishChanged(int64_t nowMicros)
{
    if (!eventPending_ && nowMicros - lastPublished_ < publishIntervalMicros)
        return;
    for (auto it = changed_.begin(); it != changed_.end();) {
        auto session = sessions_.find(*it);
        if (session != sessions_.end() && !sink_.publish(snapshotOf(session->second)))
            return;  // the rest stays marked for the next time
        it = changed_.erase(it);
    }
    eventPending_ = false;
    lastPublished_ = nowMicros;
}

int ServerLoop::run(const std::function<bool(int64_t nowMicros)>& finished)
{
    std::vector<pollfd> polled;
    for (const ServedInterface& served : interfaces_) {
        polled.push_back({served.link.socket.get(), POLLIN, 0});
        progress_.note("serving on " + served.name + " (" + formatMac(served.link.mac) + ")");
    }
    int result = exitOk;
    while (!stopRequested()) {
        int ready = sys::pollFor(polled.data(), polled.size(), pollIntervalMicros);
        if (ready < 0) {
            perror("install-server: poll");
            result = exitFailed;
            break;
        }
        for (size_t index = 0; ready > 0 && index < polled.size(); ++index)
            if (polled[index].revents & POLLIN)
                serveTurn(index);
        int64_t now = nowMicros();
        progress_.redraw(sessions_, now);
        publishChanged(now);
        if (finished(now))
            break;
    }
    eventPending_ = true;
    publishChanged(nowMicros());
    progress_.finish(sessions_, nowMicros());
    return result;
}
