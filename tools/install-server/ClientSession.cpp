/*
 * Answers one client's frames as a state machine driven by sequence numbers. handle() sorts each
 * frame into a repeat, a broadcast that opens an exchange, or the next request in order, and drops
 * the rest. The answer functions write the payload and move the phase; handle() then adds the
 * header and stores the reply for repeats. A driver exchange serves one file, an installation
 * exchange the listed files, and both send them through answerRetrieve.
 */
#include "tools/install-server/ClientSession.h"

#include "network/Messages.h"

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

// Resets only what belongs to one exchange. The label, the release and the totals of bytes and
// files carry on across exchanges.
void ClientSession::startExchange(ClientPhase phase)
{
    phase_ = phase;
    sent_ = 0;
    lastRequest_ = 0;
    hasReply_ = false;
    nextFile_ = 0;
    current_ = nullptr;
    inFile_ = false;
    offset_ = 0;
}

bool ClientSession::handle(const Frame& request, const MacAddress& serverMac, const ServedContent& content,
                           const ClientFilter& filter, Frame& reply, SessionEvent& event)
{
    event = SessionEvent::none;
    FrameHeader header = decodeFrameHeader(request);
    // A repeat must not reach the answer functions, which would move on to the next block and lose
    // one for the client.
    if (!isZeroMac(header.destination) && hasReply_ && header.sequence == uint16_t(lastRequest_)) {
        reply = lastReply_;
        return true;
    }
    ssize_t length;
    if (isZeroMac(header.destination))
        length = answerBroadcast(request, content, filter, reply, event);
    else if (header.sequence == uint16_t(lastRequest_ + 1) && sent_ > 0)
        length = answerRequest(request, content, reply, event);
    else
        length = -1;
    // The counters are untouched here, so the client can send the same number again. The event may
    // still be set, to report a refusal.
    if (length < 0)
        return false;
    // A broadcast starts the exchange again: its reply is frame 1 and
    // acknowledges nothing, since the client has just reset its counters.
    bool broadcast = isZeroMac(header.destination);
    lastRequest_ = broadcast ? 0 : header.sequence;
    sent_ += 1;
    // The header comes last because it needs the payload's length. After a broadcast sent_ is 1
    // and the acknowledgement 0.
    encodeFrameHeader({serverMac, mac_, uint16_t(length), uint16_t(sent_), broadcast ? uint16_t(0) : header.sequence}, reply);
    lastReply_ = reply;
    // After a broadcast lastRequest_ is 0, and this flag keeps a request numbered 0 from passing
    // as a repeat.
    hasReply_ = !broadcast;
    return true;
}

ssize_t ClientSession::answerBroadcast(const Frame& request, const ServedContent& content, const ClientFilter& filter,
                                       Frame& reply, SessionEvent& event)
{
    std::string release;
    DiscoverRequest discover;
    if (parseDriverRequest(request, release)) {
        release_ = release;
        auto driver = content.drivers.find(release);
        if (!filter.mayFetchDrivers(mac_) || driver == content.drivers.end()) {
            // Silence keeps the client asking; an offer it could not be
            // given would end its installation.
            event = refusedFor_ == release ? SessionEvent::none : filter.mayFetchDrivers(mac_) ? SessionEvent::noDrivers : SessionEvent::refused;
            // A client that keeps asking for the same release is reported once; another release is
            // reported anew.
            refusedFor_ = release;
            return -1;
        }
        startExchange(ClientPhase::drivers);
        driverExchange_ = true;
        // The session keeps a pointer into content between calls, so content must stay in place
        // while the exchange runs.
        driverFile_ = &driver->second;
        event = SessionEvent::driversOffered;
        return ssize_t(composePayload(reply, tag::driverOffer));
    }
    if (parseDiscover(request, discover)) {
        label_ = discover.label;
        if (!filter.mayInstall(mac_, label_)) {
            event = refusedFor_ == "label " + label_ ? SessionEvent::none : SessionEvent::refused;
            // The prefix keeps a label apart from a release of the same text, as both share this
            // field.
            refusedFor_ = "label " + label_;
            return -1;
        }
        // Decided before startExchange sets the phase to offered; afterwards a first offer would
        // look like a repeated one.
        event = phase_ == ClientPhase::offered ? SessionEvent::none : SessionEvent::offered;
        startExchange(ClientPhase::offered);
        driverExchange_ = false;
        return ssize_t(composeOffer(reply, content.offerText, content.keep));
    }
    return -1;
}

ssize_t ClientSession::answerRequest(const Frame& request, const ServedContent& content, Frame& reply, SessionEvent& event)
{
    // Files flow in a driver exchange at once, but in an installation only after accept and then
    // start. A request out of turn gets no reply and changes nothing.
    if (payloadBeginsWith(request, tag::retrieve) && (driverExchange_ || phase_ == ClientPhase::installing))
        return answerRetrieve(content, reply, event);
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
    if (payloadBeginsWith(request, tag::waitTerminate)) {
        phase_ = ClientPhase::finished;
        event = SessionEvent::finished;
        return ssize_t(composePayload(reply, tag::terminate));
    }
    return -1;
}

ssize_t ClientSession::answerRetrieve(const ServedContent& content, Frame& reply, SessionEvent& event)
{
    if (!inFile_) {
        // The driver exchange carries its one file; the installation
        // exchange the listed files in order.
        const ServedFile* next = driverExchange_ ? (nextFile_ == 0 ? driverFile_ : nullptr)
                                                 : nextFile_ < content.files.size() ? &content.files[nextFile_] : nullptr;
        if (!next) {
            // With the phase changed, a further retrieve request with a new number goes
            // unanswered.
            if (!driverExchange_)
                phase_ = ClientPhase::terminating;
            return ssize_t(composePayload(reply, noFurtherFile));
        }
        current_ = next;
        inFile_ = true;
        offset_ = 0;
        event = SessionEvent::fileStarted;
        return ssize_t(composeFileOffer(reply, next->name, int64_t(next->size)));
    }
    // A file of two full payloads and 10 bytes takes five replies: the offer, two full blocks, one
    // of 10 bytes and an empty one.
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
        // Moves on only after the empty block; in a driver exchange this leaves nothing more to
        // serve.
        ++nextFile_;
        event = SessionEvent::fileDone;
    }
    // Zero is a valid length here and still sends a frame; only a negative result means silence.
    return ssize_t(count);
}
