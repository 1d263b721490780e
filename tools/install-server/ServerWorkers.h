#pragma once

#include "tools/install-server/ServedFiles.h"
#include "tools/install-server/ServedInterface.h"
#include "tools/install-server/ServerOptions.h"

#include <vector>

// Answers every router on every interface until stopped by a signal or,
// with --exit-after, until that many routers have finished; with
// --workers, in that many processes that each take a share of the routers
// and send this one their routers' snapshots. Ends with the summary line;
// gives the exit status.
int serveClients(std::vector<ServedInterface>& interfaces, const ServedContent& content, const ServerOptions& options);
