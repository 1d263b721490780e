#pragma once

#include "network/FrameHeader.h"
#include "tools/install-server/ServedFiles.h"
#include "tools/install-server/ServerOptions.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

// Where one client stands, as the progress lines name it.
enum class ClientPhase { drivers, offered, accepted, installing, terminating, finished };
const char* phaseName(ClientPhase phase);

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
    // interface, whose own address is serverMac. True with the reply to send.
    bool handle(const Frame& request, const MacAddress& serverMac, const ServedContent& content, const ClientFilter& filter,
                Frame& reply, SessionEvent& event);

    const MacAddress& mac() const { return mac_; }
    size_t interface() const { return interface_; }
    void moveTo(size_t interfaceIndex) { interface_ = interfaceIndex; }
    const std::string& label() const { return label_; }
    const std::string& release() const { return release_; }
    ClientPhase phase() const { return phase_; }
    const ServedFile* currentFile() const { return current_; }
    uint64_t fileBytes() const { return offset_; }
    uint64_t totalBytes() const { return totalBytes_; }
    unsigned filesDone() const { return filesDone_; }

private:
    // Each composes the reply's payload and gives its length, or -1 for no reply.
    ssize_t answerBroadcast(const Frame& request, const ServedContent& content, const ClientFilter& filter, Frame& reply,
                            SessionEvent& event);
    ssize_t answerRequest(const Frame& request, const ServedContent& content, Frame& reply, SessionEvent& event);
    ssize_t answerRetrieve(const ServedContent& content, Frame& reply, SessionEvent& event);
    void startExchange(ClientPhase phase);

    MacAddress mac_;
    size_t interface_;
    std::string label_;
    std::string release_;
    std::string refusedFor_;  // the release or label last refused, logged once
    ClientPhase phase_ = ClientPhase::drivers;
    bool driverExchange_ = false;

    uint32_t sent_ = 0;           // the server's frames of this exchange
    uint32_t lastRequest_ = 0;    // the client's sequence last answered
    Frame lastReply_{};
    bool hasReply_ = false;

    const ServedFile* driverFile_ = nullptr;
    size_t nextFile_ = 0;         // files of the exchange already begun
    const ServedFile* current_ = nullptr;
    bool inFile_ = false;
    uint64_t offset_ = 0;
    uint64_t totalBytes_ = 0;
    unsigned filesDone_ = 0;
};
