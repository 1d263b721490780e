#pragma once

#include "network/NetInterface.h"
#include "tools/install-server/UnicastReply.h"

#include <string>
#include <vector>

// One interface the server answers on: a broadcast socket tied to it, bound
// to port 5000, its replies free to be fragmented.
struct ServedInterface {
    std::string name;
    NetInterface link;     // receives, and broadcasts when there is no unicast
    UnicastReply unicast;  // replies addressed to their client's own hardware address
};

// False with a message when the interface cannot be served. A socket
// shared out among workers starts by taking broadcasts alone; each worker
// then lets in the routers it owns (WorkerShares).
bool openServedInterface(const std::string& name, ServedInterface& served, bool shared = false);

// Every named interface; false with a message at the first that cannot be
// served.
bool openServedInterfaces(const std::vector<std::string>& names, std::vector<ServedInterface>& interfaces, bool shared = false);
