#pragma once

#include "base/FileDescriptor.h"
#include "tools/install-server/Privileges.h"
#include "tools/install-server/ServedFiles.h"
#include "tools/install-server/ServerOptions.h"

// What a server run settles before it serves, beside its files.
struct ServerRun {
    RunAs user;
    FileDescriptor receipts;
};

// The checks of the run's setup that need no socket: the user, the
// receipts folder, the interfaces (one that is down only warns), and for
// --pxe no dnsmasq of an earlier server left on them. Prints one line per
// problem, every problem; false when there was any.
bool prepareServerRun(const ServerOptions& options, ServerRun& run);

// Opens the sockets (one set per worker), starts network boot and the
// status page, gives up root, and serves. The exit status.
int runServer(const ServerOptions& options, const ServedContent& content, ServerRun& run);
