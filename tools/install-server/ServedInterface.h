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

// False with a message when the interface cannot be served. With several
// shares, the socket takes only the clients of the given one: those whose
// hardware address ends in a byte that leaves the share's index when
// divided by the number of shares.
bool openServedInterface(const std::string& name, ServedInterface& served, unsigned share = 0, unsigned shares = 1);

// Every named interface for one share; false with a message at the first
// that cannot be served.
bool openServedInterfaces(const std::vector<std::string>& names, std::vector<ServedInterface>& interfaces, unsigned share = 0,
                          unsigned shares = 1);
