/*
 * Runs the client's side of three protocol steps over an InstallLink: finding a driver server,
 * starting the file transfer and reporting the end. The first and last repeat without limit, while
 * the start request gives up after a bounded number of tries. Frame numbering lives in link.state,
 * which the steps share.
 */
#include "network/ClientSteps.h"

#include "network/Datagram.h"
#include "network/Messages.h"

namespace {

constexpr int64_t startTimeoutMicros = 1000000;
constexpr int startTries = 5;
constexpr int64_t terminateIntervalMicros = 1000000;

enum class Heard { nothing, terminate, console };

// Listens for the rest of one second after a WTRM.
Heard listenForTerminate(InstallLink& link, Frame& reply, int consoleFd)
{
    NetInterface& interface = link.selectedInterface();
    int fds[2] = {interface.socket.get(), consoleFd};
    int count = consoleFd >= 0 ? 2 : 1;
    // Fixed once, so datagrams that are passed over do not extend the wait: one arriving after 300
    // ms leaves 700 ms.
    int64_t deadline = link.clock.now() + terminateIntervalMicros;
    for (;;) {
        int64_t left = deadline - link.clock.now();
        if (left <= 0)
            return Heard::nothing;
        bool ready[2] = {false, false};
        int result = link.clock.waitReadable(fds, count, left, ready);
        if (result <= 0)
            return Heard::nothing;
        // Checked before the socket, so the console wins when both are ready.
        if (ready[1])
            return Heard::console;
        ssize_t length = receiveDatagram(interface, reply);
        if (length < 0)
            return Heard::nothing;
        if (acceptFrame(link.state, reply, length) && payloadBeginsWith(reply, tag::terminate))
            return Heard::terminate;
    }
}

} // namespace

void awaitDriverOffer(InstallLink& link, std::string_view release)
{
    Frame frame;
    do {
        // The same frame holds the request and then whatever was received, so it is cleared before
        // each broadcast.
        frame.fill(0);
        broadcastFrame(link, frame, composeDriverRequest(frame, release));
    } while (!waitForReply(link, frame, tag::driverOffer));
    startTransfer(link);
}

bool requestStart(InstallLink& link)
{
    Frame request{}, reply{};
    fillHeader(link.state, request, composePayload(request, tag::start));
    // Success means only that exchange got a reply; its payload is not examined.
    return exchange(link.clock, link.selectedInterface(), link.state, request, reply, startTimeoutMicros, startTries) >= 0;
}

bool awaitTermination(InstallLink& link, int consoleFd)
{
    Frame request{}, reply{};
    // Filled once outside the loop, so each resend is the same frame with the same header.
    fillHeader(link.state, request, composePayload(request, tag::waitTerminate));
    for (;;) {
        sendDatagram(link.selectedInterface(), request.data(), frameDatagramLength(request));
        Heard heard = listenForTerminate(link, reply, consoleFd);
        if (heard != Heard::nothing)
            return heard == Heard::terminate;
    }
}
