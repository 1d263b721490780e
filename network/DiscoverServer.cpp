/*
 * Finds an installation server by broadcasting a discovery, awaiting an offer and accepting it,
 * and starts over until all three succeed. The result is the keep flag from the accepted offer.
 */
#include "network/InstallLink.h"

#include "network/Messages.h"
#include "packages/format/VersionText.h"

namespace {

constexpr int64_t acceptTimeoutMicros = 1000000;
constexpr int acceptTries = 5;

// Waits out the broadcast's budget for an offer that is well formed.
bool receiveOffer(InstallLink& link, Frame& frame, bool& keep)
{
    std::string text;
    // A malformed offer does not end the wait; only waitForReply giving up does.
    while (waitForReply(link, frame, tag::offer)) {
        if (parseOffer(frame, text, keep))
            return true;
    }
    return false;
}

} // namespace

bool discoverServer(InstallLink& link, std::string_view line2, std::string_view line3, std::string_view label)
{
    Frame frame;
    for (;;) {
        // Reset each round, so a failed attempt's flag cannot carry over.
        bool keep = false;
        frame.fill(0);
        DiscoverRequest request{std::string(line2), std::string(line3), std::string(label), "i386", versionText(0)};
        size_t length = composeDiscover(frame, request);
        broadcastFrame(link, frame, length);
        if (!receiveOffer(link, frame, keep))
            continue;
        Frame accept{}, reply{};
        fillHeader(link.state, accept, composeAccept(accept));
        // An unanswered accept leads back to a new broadcast, and the transfer starts only after a
        // reply.
        if (exchange(link.clock, link.selectedInterface(), link.state, accept, reply, acceptTimeoutMicros, acceptTries) < 0)
            continue;
        startTransfer(link);
        return keep;
    }
}
