#pragma once

#include "tools/install-server/RouterBoard.h"
#include "tools/install-server/ServedFiles.h"
#include "tools/install-server/ServedInterface.h"
#include "tools/install-server/ServerLoop.h"
#include "tools/install-server/ServerOptions.h"

#include <functional>
#include <vector>

// What serving needs besides the options and the files, all opened before
// the server gave up its privileges.
struct ServingSetup {
    // One set of opened interfaces per worker (a single one without --workers).
    std::vector<std::vector<ServedInterface>> shares;
    RouterBoard& board;
    int receiptFolder = -1;
    // dnsmasq's log, read by the process that keeps the board; -1 for none.
    int bootLog = -1;
    // Called once serving has begun (the workers, if any, started), so that
    // threads such as the status page's start after the last fork.
    std::function<void()> serving;
};

// Answers every router on every interface until stopped by a signal or,
// with --exit-after, until that many routers have finished; with
// --workers, in that many processes that each take their share of the
// routers and send this one their routers' snapshots. Ends with the
// summary line. The exit status: non-zero when a worker ended early, a
// receipt could not be written, or a stop signal interrupted routers that
// had not finished (each said).
int serveClients(ServingSetup& setup, const ServedContent& content, const ServerOptions& options);
