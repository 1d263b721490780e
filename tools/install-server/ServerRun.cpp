/*
 * Starts a server in two steps. prepareServerRun checks the user, the interfaces and the receipt
 * folder, going on after a failure so that one start shows the problems together. runServer then
 * opens the sockets, starts network boot, binds the status page, drops its privileges and serves,
 * ending at the first failure. ServerRun carries the user and the receipt folder from one to the
 * other. The order in runServer matters: what may need root comes before dropPrivileges.
 */
#include "tools/install-server/ServerRun.h"

#include "network/LinkClock.h"
#include "tools/common/CommandLine.h"
#include "tools/install-server/NetworkBoot.h"
#include "tools/install-server/Receipts.h"
#include "tools/install-server/RouterBoard.h"
#include "tools/install-server/ServerWorkers.h"
#include "tools/install-server/StatusPage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A missing interface is a problem; one that is down or has no link only
// gets a warning, since it may come up once the server listens.
bool checkInterface(const std::string& name)
{
    // Zeroed, because the copy below brings no terminating zero; a name shorter than IFNAMSIZ
    // leaves room for one.
    ifreq request{};
    if (name.empty() || name.size() >= IFNAMSIZ) {
        fprintf(stderr, "install-server: '%s' is no interface name\n", name.c_str());
        return false;
    }
    memcpy(request.ifr_name, name.c_str(), name.size());
    // Only a handle for the ioctl: nothing is sent on it.
    FileDescriptor control(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!control || ioctl(control.get(), SIOCGIFFLAGS, &request) < 0) {
        fprintf(stderr, "install-server: interface %s: %s\n", name.c_str(), errno == ENODEV ? "no such interface" : strerror(errno));
        return false;
    }
    if (!(request.ifr_flags & IFF_UP))
        fprintf(stderr, "install-server: WARNING: interface %s is down: no router can reach the server until it is up\n",
                name.c_str());
    else if (!(request.ifr_flags & IFF_RUNNING))
        fprintf(stderr, "install-server: WARNING: interface %s has no link\n", name.c_str());
    return true;
}

ServerInfo serverInfo(const ServerOptions& options, const ServedContent& content)
{
    ServerInfo info{options.interfaces, nowMicros(), {}};
    for (const ServedFile& file : content.files)
        info.files.emplace_back(file.name, file.size);
    for (const ServedFile& file : content.routerFiles)
        info.files.emplace_back(file.name, file.size);
    return info;
}

} // namespace

bool prepareServerRun(const ServerOptions& options, ServerRun& run)
{
    bool ok = lookUpUser(options.user, run.user);
    // Only root can become another user: a server started by anyone else
    // runs as them, and their receipts folder is theirs.
    if (geteuid() != 0)
        run.user = {run.user.name, geteuid(), getegid()};
    // The check stands left of ok, so it runs even after an earlier failure; the other way round,
    // && would skip it.
    for (const std::string& name : options.interfaces)
        ok = checkInterface(name) && ok;
    if (!options.receiptDirectory.empty())
        ok = openReceiptFolder(options.receiptDirectory, run.user.uid, run.user.gid, run.receipts) && ok;
    if (options.networkBoot)
        ok = noEarlierNetworkBoot(options.interfaces) && ok;
    return ok;
}

int runServer(const ServerOptions& options, const ServedContent& content, ServerRun& run)
{
    // Declared first and so destroyed last, after the setup and the page that are built on it.
    RouterBoard board;
    board.setInfo(serverInfo(options, content));
    ServingSetup setup{{}, board, run.receipts.get(), -1};
    // One set of interfaces for each worker: with 4 workers and 2 interfaces the loop runs four
    // times and is given both names each time.
    setup.shares.resize(options.workers);
    for (unsigned share = 0; share < options.workers; ++share)
        if (!openServedInterfaces(options.interfaces, setup.shares[share], options.workers > 1))
            return exitFailed;
    NetworkBoot boot;
    if (options.networkBoot && !boot.start(options.interfaces, options.boot))
        return exitFailed;
    setup.bootLog = boot.logOutput();
    StatusPage page(board);
    if (!options.statusAddress.empty()) {
        // Bound before privileges are dropped, since ports below 1024 usually need them.
        if (!page.bind(options.statusAddress, options.statusPort))
            return exitFailed;
        // Only stored here, not called. It refers to page and options, which stay alive during the
        // serveClients call below.
        setup.serving = [&] {
            page.start();
            printf("status page on http://%s:%u/\n", options.statusAddress.c_str(), unsigned(options.statusPort));
            fflush(stdout);
        };
    }
    // A failure ends the run instead of serving routers with the privileges still held.
    if (!dropPrivileges(run.user))
        return exitFailed;
    if (content.drivers.empty())
        fprintf(stderr, "install-server: no driver packages: driver requests go unanswered\n");
    return serveClients(setup, content, options);
}
