#include "startup/AbortHandler.h"

#include "console/ProcessConsole.h"
#include "console/Prompts.h"

#include <cstdio>
#include <sys/mount.h>
#include <sys/reboot.h>

void onInterrupt(int)
{
    if (flowFinished)
        return;
    puts("\n\nInstallation aborted");
    puts("Press ENTER to reboot");
    umount("/flash/boot");
    umount("/flash");
    umount("/floppy");
    waitForEnter();
    leaveRawMode(consoleState);
    reboot(RB_AUTOBOOT);
}
