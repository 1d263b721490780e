// install-server: the installation server of the network installation. It
// answers the installers of a lab's routers on the interfaces it is given:
// the driver package for each one's kernel release, then an installation
// offer, the listed packages and configuration scripts in order, and the
// final TERM. Every package is checked before the first client is served.
// With --pxe it also makes blank machines boot the network medium.

#include "tools/common/CommandLine.h"
#include "tools/install-server/NetworkBoot.h"
#include "tools/install-server/PackageCheck.h"
#include "tools/install-server/ServedFiles.h"
#include "tools/install-server/ServedInterface.h"
#include "tools/install-server/ServerOptions.h"
#include "tools/install-server/ServerWorkers.h"

#include <cstdio>

int main(int argc, char** argv)
{
    ServerOptions options;
    int exitCode = 0;
    if (!parseServerOptions(argc, argv, options, exitCode))
        return exitCode;
    ServedContent content;
    if (!loadCheckedContent(options, content))
        return exitFailed;
    std::vector<ServedInterface> interfaces;
    if (!openServedInterfaces(options.interfaces, interfaces))
        return exitFailed;
    NetworkBoot boot;
    if (options.networkBoot && !boot.start(options.interfaces, options.boot))
        return exitFailed;
    if (content.drivers.empty())
        fprintf(stderr, "install-server: no driver packages: driver requests go unanswered\n");
    return serveClients(interfaces, content, options);
}
