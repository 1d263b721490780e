#pragma once

#include "base/FileDescriptor.h"
#include "network/FrameHeader.h"
#include "network/LinkClock.h"
#include "network/NetInterface.h"

#include <functional>
#include <netinet/in.h>
#include <vector>

// A private network namespace for one test process, with its loopback up:
// the client socket listens on 127.0.0.1:5000 and a scripted server on
// 127.0.0.2:5000, so nothing reaches the machine's own network.
bool enterPrivateNetwork();

// The client's end: a NetInterface whose "broadcasts" go to the peer.
std::unique_ptr<NetInterface> loopbackClientInterface(const MacAddress& mac);

// The scripted server. Each time the client waits, the peer first answers
// every request that has arrived with the frames its script gives; the
// clock runs only while nothing is readable, by the whole time-out, so a
// silent peer costs no real time.
class ScriptedPeer : public LinkClock {
public:
    using Script = std::function<std::vector<std::vector<uint8_t>>(const Frame& request, size_t length)>;

    ScriptedPeer();
    int64_t now() override { return micros_; }
    int waitReadable(const int* fds, int count, int64_t micros, bool* ready) override;

    void send(const std::vector<uint8_t>& datagram, uint16_t fromPort = protocolPort);

    Script script;
    std::vector<std::vector<uint8_t>> requests;  // every datagram the client sent

private:
    void answerRequests();

    FileDescriptor socket_;
    int64_t micros_ = 1000000000;
};

// A frame's bytes: header fields then payload.
std::vector<uint8_t> frameBytes(const MacAddress& source, const MacAddress& destination, uint16_t sequence,
                                uint16_t acknowledgement, const std::string& payload);
