#pragma once

#include "tools/install-server/RouterBoard.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

// The operator's view of a running server over HTTP, read-only: "/" (a
// page that keeps itself up to date), "/status.json" and "/metrics".
// Served by cpp-httplib's threads from copies of the board, so that no
// request ever holds up the serving loop.
class StatusPage {
public:
    explicit StatusPage(RouterBoard& board);
    StatusPage(const StatusPage&) = delete;
    StatusPage& operator=(const StatusPage&) = delete;
    ~StatusPage();

    // Takes the listening socket; done before the server gives up root,
    // so that any port will do. False with a message.
    bool bind(const std::string& address, uint16_t port);
    // Answers requests from now on, in threads of its own.
    void start();
    void stop();

private:
    RouterBoard& board_;
    std::unique_ptr<httplib::Server> http_;
    std::thread thread_;
};
