// install-server: the installation server of the network installation. It
// answers the installers of a lab's routers on the interfaces it is given:
// the driver package for each one's kernel release, then an installation
// offer, its list of packages and configuration scripts in order, and the
// final TERM. Every package and every part of the setup is checked before
// the first router is served. With --pxe it also makes blank machines boot
// the network medium; with --status it serves a status page.

#include "tools/common/CommandLine.h"
#include "tools/install-server/PackageCheck.h"
#include "tools/install-server/ServedFiles.h"
#include "tools/install-server/ServerOptions.h"
#include "tools/install-server/ServerRun.h"

int main(int argc, char** argv)
{
    ServerOptions options;
    int exitCode = 0;
    if (!parseServerOptions(argc, argv, options, exitCode))
        return exitCode;
    ServedContent content;
    ServerRun run;
    // Both checks run whatever the first found, so that every problem is
    // listed at once.
    bool loaded = loadCheckedContent(options, content);
    if (!prepareServerRun(options, run) || !loaded)
        return exitFailed;
    return runServer(options, content, run);
}
