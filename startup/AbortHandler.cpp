#include "startup/AbortHandler.h"

#include "console/ProcessConsole.h"
#include "console/Prompts.h"
#include "packages/InstallChild.h"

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
    umount("/flash/boot");
    umount("/flash");
    umount("/floppy");
    waitForEnter();
    leaveRawMode(consoleState);
    reboot(RB_AUTOBOOT);
}
