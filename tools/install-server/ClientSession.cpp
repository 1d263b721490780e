#include "tools/install-server/ClientSession.h"

#include "network/Messages.h"
#include "tools/install-server/PeerText.h"

#include <algorithm>

namespace {

// Replies whose content the client does not read.
constexpr std::string_view acknowledged = "OKAY";
constexpr std::string_view noFurtherFile = "DONE";

} // namespace

const char* phaseName(ClientPhase phase)
{
    switch (phase) {
    case ClientPhase::drivers: return "drivers";
    case ClientPhase::offered: return "offered";
    case ClientPhase::accepted: return "accepted";
    case ClientPhase::installing: return "installing";
    case ClientPhase::terminating: return "terminating";
    case ClientPhase::finished: return "finished";
    }
    return "?";
}

const char* resultName(ClientResult result)
{
    switch (result) {
    case ClientResult::none: return "";
    case ClientResult::finished: return "finished";
    case ClientResult::incomplete: return "incomplete";
    case ClientResult::refused: return "refused by the filter";
    case ClientResult::quiet: return "gone quiet";
    case ClientResult::interrupted: return "interrupted";
    }
    return "?";
}

void ClientSession::startExchange(ClientPhase phase)
{
    phase_ = phase;
    sent_ = 0;
    lastRequest_ = 0;
    hasReply_ = false;
    nextFile_ = 0;
    current_ = nullptr;
    inFile_ = false;
    listEnded_ = false;
    offset_ = 0;
}

void ClientSession::end(ClientResult result, int64_t nowMicros)
{
    if (result_ != ClientResult::none)
        return;
    result_ = result;
    ended_ = nowMicros;
}

bool ClientSession::handle(const Frame& request, const MacAddress& serverMac, const ServedContent& content,
                           const ClientFilter& filter, int64_t nowMicros, Frame& reply, SessionEvent& event)
{
    event = SessionEvent::none;
    lastHeard_ = nowMicros;
    FrameHeader header = decodeFrameHeader(request);
    bool broadcast = isZeroMac(header.destination);
    if (!broadcast && hasReply_ && header.sequence == uint16_t(lastRequest_)) {
        ++resends_;
        reply = *lastReply_;
        return true;
    }
    ssize_t length;
    if (broadcast)
        length = answerBroadcast(request, content, filter, nowMicros, reply, event);
    else if (header.sequence == uint16_t(lastRequest_ + 1) && sent_ > 0)
        length = answerRequest(request, nowMicros, reply, event);
    else
        length = -1;
    if (length < 0)
        return false;
    // A broadcast starts the exchange again: its reply is frame 1 and
    // acknowledges nothing, since the client has just reset its counters.
    lastRequest_ = broadcast ? 0 : header.sequence;
    sent_ += 1;
    encodeFrameHeader({serverMac, mac_, uint16_t(length), uint16_t(sent_), broadcast ? uint16_t(0) : header.sequence}, reply);
    hasReply_ = !broadcast;
    if (hasReply_) {
        if (!lastReply_)
            lastReply_ = std::make_unique<Frame>();
        *lastReply_ = reply;
    }
    return true;
}

ssize_t ClientSession::answerBroadcast(const Frame& request, const ServedContent& content, const ClientFilter& filter,
                                       int64_t nowMicros, Frame& reply, SessionEvent& event)
{
    std::string release;
    DiscoverRequest discover;
    bool driverRequest = parseDriverRequest(request, release);
    bool discovery = !driverRequest && parseDiscover(request, discover);
    // A router that starts over while its installation ran has given that
    // one up: it ends as incomplete, with what it had taken, before anything
    // of a new one is counted. The discovery that tells it is left
    // unanswered; the router asks again within a second.
    if ((driverRequest || discovery) && phase_ >= ClientPhase::installing && result_ == ClientResult::none) {
        end(ClientResult::incomplete, nowMicros);
        if (discovery)
            return -1;
    }
    if (driverRequest) {
        release_ = keptPeerText(release);
        auto driver = content.drivers.find(release);
        bool allowed = filter.mayFetchDrivers(mac_);
        if (!allowed || driver == content.drivers.end()) {
            // Silence keeps the client asking; an offer it could not be
            // given would end its installation.
            event = refusedFor_ == release_ ? SessionEvent::none : allowed ? SessionEvent::noDrivers : SessionEvent::refused;
            refusedFor_ = release_;
            if (!allowed)
                end(ClientResult::refused, nowMicros);
            return -1;
        }
        startExchange(ClientPhase::drivers);
        driverExchange_ = true;
        driverFile_ = &driver->second;
        event = SessionEvent::driversOffered;
        return ssize_t(composePayload(reply, tag::driverOffer));
    }
    if (discovery) {
        // A session keeps only the start of what a peer sends; the filter
        // and the router lists see the label whole.
        label_ = keptPeerText(discover.label);
        version_ = keptPeerText(discover.line2);
        if (!filter.mayInstall(mac_, discover.label)) {
            event = refusedFor_ == "label " + label_ ? SessionEvent::none : SessionEvent::refused;
            refusedFor_ = "label " + label_;
            end(ClientResult::refused, nowMicros);
            return -1;
        }
        if (phase_ != ClientPhase::offered) {
            // A new installation: what an earlier one sent counts no more.
            event = SessionEvent::offered;
            started_ = nowMicros;
            ended_ = 0;
            result_ = ClientResult::none;
            totalBytes_ = 0;
            filesDone_ = 0;
            resends_ = 0;
        }
        startExchange(ClientPhase::offered);
        driverExchange_ = false;
        list_ = &content.listFor(mac_, discover.label);
        return ssize_t(composeOffer(reply, content.offerText, content.keep));
    }
    return -1;
}

ssize_t ClientSession::answerRequest(const Frame& request, int64_t nowMicros, Frame& reply, SessionEvent& event)
{
    if (payloadBeginsWith(request, tag::retrieve) && (driverExchange_ || phase_ == ClientPhase::installing))
        return answerRetrieve(reply, event);
    if (driverExchange_)
        return -1;
    if (payloadBeginsWith(request, tag::accept) && phase_ == ClientPhase::offered) {
        phase_ = ClientPhase::accepted;
        return ssize_t(composePayload(reply, acknowledged));
    }
    if (payloadBeginsWith(request, tag::start) && phase_ == ClientPhase::accepted) {
        phase_ = ClientPhase::installing;
        return ssize_t(composePayload(reply, acknowledged));
    }
    if (payloadBeginsWith(request, tag::waitTerminate))
        return answerTerminate(nowMicros, reply, event);
    return -1;
}

ssize_t ClientSession::answerTerminate(int64_t nowMicros, Frame& reply, SessionEvent& event)
{
    // Only a client that has started its installation is let go: a WTRM
    // right after the offer comes from no installer and finishes nothing.
    if (phase_ < ClientPhase::installing)
        return -1;
    if (phase_ != ClientPhase::finished) {
        // A client that stopped asking before the list ended (its requests
        // for the next file went unanswered) is let go as well, but its
        // installation is incomplete.
        bool tookAll = listEnded_ && list_ && filesDone_ == list_->files.size();
        end(tookAll ? ClientResult::finished : ClientResult::incomplete, nowMicros);
        phase_ = ClientPhase::finished;
        event = SessionEvent::finished;
    }
    return ssize_t(composePayload(reply, tag::terminate));
}

ssize_t ClientSession::answerRetrieve(Frame& reply, SessionEvent& event)
{
    if (!inFile_) {
        // The driver exchange carries its one file; the installation
        // exchange the files of the client's list in order.
        const ServedFile* next = driverExchange_ ? (nextFile_ == 0 ? driverFile_ : nullptr)
                                                 : nextFile_ < list_->files.size() ? list_->files[nextFile_] : nullptr;
        if (!next) {
            if (!driverExchange_) {
                phase_ = ClientPhase::terminating;
                listEnded_ = true;
            }
            return ssize_t(composePayload(reply, noFurtherFile));
        }
        current_ = next;
        inFile_ = true;
        offset_ = 0;
        event = SessionEvent::fileStarted;
        return ssize_t(composeFileOffer(reply, next->name, int64_t(next->size)));
    }
    size_t count = size_t(std::min<uint64_t>(maxPayload, current_->size - offset_));
    if (count > 0)
        std::copy(current_->bytes() + offset_, current_->bytes() + offset_ + count, framePayload(reply));
    offset_ += count;
    if (!driverExchange_)
        totalBytes_ += count;
    if (count == 0) {
        // The empty block ends every file, even one of whole blocks.
        inFile_ = false;
        filesDone_ += driverExchange_ ? 0 : 1;
        ++nextFile_;
        event = SessionEvent::fileDone;
    }
    return ssize_t(count);
}
