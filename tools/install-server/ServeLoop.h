#pragma once

#include "network/NetInterface.h"
#include "tools/install-server/UnicastReply.h"
#include "tools/install-server/ServedFiles.h"
#include "tools/install-server/ServerOptions.h"

#include <string>
#include <vector>

// One interface the server answers on: a broadcast socket tied to it, bound
// to port 5000, its replies free to be fragmented.
struct ServedInterface {
    std::string name;
    NetInterface link;     // receives, and broadcasts when there is no unicast
    UnicastReply unicast;  // replies addressed to their client's own hardware address
};

// False with a message when the interface cannot be served. With several
// shares, the socket takes only the clients of the given one.
bool openServedInterface(const std::string& name, ServedInterface& served, unsigned share = 0, unsigned shares = 1);

// Answers every client on every interface until stopped by a signal or, with
// --exit-after, until that many clients have finished; with --workers, in
// that many processes. The exit status.
int serveClients(std::vector<ServedInterface>& interfaces, const ServedContent& content, const ServerOptions& options);
