#pragma once

#include "network/FrameHeader.h"
#include "tools/install-server/ServedFiles.h"
#include "tools/install-server/ServerOptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

// Where one client stands in its exchanges, as the progress lines name it.
enum class ClientPhase { drivers, offered, accepted, installing, terminating, finished };
const char* phaseName(ClientPhase phase);

// How a client's installation ended, once it has. A router is finished only
// when it took every file of its list and then asked to be let go.
enum class ClientResult { none, finished, incomplete, refused, quiet, interrupted };
const char* resultName(ClientResult result);

// What a handled frame changed, for the progress lines.
enum class SessionEvent { none, driversOffered, noDrivers, refused, offered, fileStarted, fileDone, finished };

// The server's side of the exchanges with one client, kept by its
// hardware address. Each exchange starts from the client's broadcast; the
// server's frames of it are numbered from 1, each acknowledging the request
// it answers. A repeated request gets the very same reply bytes again, and
// the state stays as it is however long the client is silent.
class ClientSession {
public:
    ClientSession(const MacAddress& mac, size_t interfaceIndex) : mac_(mac), interface_(interfaceIndex) {}

    // Handles one frame from this client that arrived on the session's
    // interface, whose own address is serverMac, at nowMicros. True with
    // the reply to send.
    bool handle(const Frame& request, const MacAddress& serverMac, const ServedContent& content, const ClientFilter& filter,
                int64_t nowMicros, Frame& reply, SessionEvent& event);

    // Ends an installation that will not go on: the client went quiet, or
    // the server stops.
    void end(ClientResult result, int64_t nowMicros);

    const MacAddress& mac() const { return mac_; }
    size_t interface() const { return interface_; }
    void moveTo(size_t interfaceIndex) { interface_ = interfaceIndex; }
    const std::string& label() const { return label_; }
    const std::string& version() const { return version_; }
    const std::string& release() const { return release_; }
    ClientPhase phase() const { return phase_; }
    ClientResult result() const { return result_; }
    // Whether the client took the offer: from then on its installation counts.
    bool accepted() const { return phase_ >= ClientPhase::accepted; }
    const ServedList* files() const { return list_; }
    const ServedFile* currentFile() const { return current_; }
    uint64_t fileBytes() const { return offset_; }
    uint64_t totalBytes() const { return totalBytes_; }
    unsigned filesDone() const { return filesDone_; }
    unsigned resends() const { return resends_; }
    int64_t started() const { return started_; }
    int64_t ended() const { return ended_; }
    int64_t lastHeard() const { return lastHeard_; }

private:
    // Each composes the reply's payload and gives its length, or -1 for no reply.
    ssize_t answerBroadcast(const Frame& request, const ServedContent& content, const ClientFilter& filter, int64_t nowMicros,
                            Frame& reply, SessionEvent& event);
    ssize_t answerRequest(const Frame& request, int64_t nowMicros, Frame& reply, SessionEvent& event);
    ssize_t answerRetrieve(Frame& reply, SessionEvent& event);
    ssize_t answerTerminate(int64_t nowMicros, Frame& reply, SessionEvent& event);
    void startExchange(ClientPhase phase);

    MacAddress mac_;
    size_t interface_;
    std::string label_;
    std::string version_;
    std::string release_;
    std::string refusedFor_;  // the release or label last refused, logged once
    ClientPhase phase_ = ClientPhase::drivers;
    ClientResult result_ = ClientResult::none;
    bool driverExchange_ = false;

    uint32_t sent_ = 0;           // the server's frames of this exchange
    uint32_t lastRequest_ = 0;    // the client's sequence last answered
    // Kept only once the client has been answered directly: most sessions
    // (broadcasts refused, offers never taken) never need the 4 KB.
    std::unique_ptr<Frame> lastReply_;
    bool hasReply_ = false;

    const ServedFile* driverFile_ = nullptr;
    const ServedList* list_ = nullptr;
    size_t nextFile_ = 0;         // files of the exchange already begun
    const ServedFile* current_ = nullptr;
    bool inFile_ = false;
    bool listEnded_ = false;
    uint64_t offset_ = 0;
    uint64_t totalBytes_ = 0;
    unsigned filesDone_ = 0;
    unsigned resends_ = 0;
    int64_t started_ = 0;
    int64_t ended_ = 0;
    int64_t lastHeard_ = 0;
};
