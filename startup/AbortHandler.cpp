#include "startup/AbortHandler.h"

#include "console/ProcessConsole.h"
#include "console/Prompts.h"
#include "disk/InstalledSystem.h"
#include "packages/child/InstallChild.h"
#include "packages/plan/MediumPackages.h"

#include <cstdio>
#include <sys/mount.h>
#include <sys/reboot.h>

void onInterrupt(int)
{
    if (flowFinished)
        return;
    puts("\n\nInstallation aborted");
    puts("Press ENTER to reboot");
    // A package-installing child holds files open on the target, which
    // would then not unmount.
    stopInstallChild();
    unmountInstalledSystem();
    umount(mediumRoot);
    waitForEnter();
    leaveRawMode(consoleState);
    reboot(RB_AUTOBOOT);
}
