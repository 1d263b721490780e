// Stands in for the installer at the end of an installation. The first
// process of a test machine whose disks hold systems installed on the host
// (partitioned, formatted and filled as the installer does), it mounts each
// disk named on the kernel command line the way the installer mounts a
// target, runs the installer's own finishing step on it, as the flows do
// after their last package, and then powers the machine off. The programs of
// the installed system write to the serial line here, so the test reads
// them.

#include "console/ProcessConsole.h"
#include "disk/DriveTable.h"
#include "disk/InstalledSystem.h"
#include "disk/InstallTarget.h"
#include "drivers/ModuleLists.h"
#include "drivers/ModuleLoader.h"
#include "flows/FinishInstallation.h"
#include "startup/KernelFileSystems.h"

#include <cstdio>
#include <cstring>
#include <sys/reboot.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    prepareKernelFileSystems();
    loadModuleList(diskModules);
    strcpy(logDevicePath, "/dev/ttyS0");

    for (int i = 1; i < argc; ++i) {
        DriveEntry drive {argv[i], argv[i]};
        InstallTarget target;
        target.drive = &drive;
        if (!mountInstalledSystem(target, true)) {
            printf("probe: cannot mount the system on %s\n", argv[i]);
            continue;
        }
        printf("probe: finishing %s\n", argv[i]);
        fflush(stdout);
        finishInstallation();
        printf("probe: finished %s\n", argv[i]);
        fflush(stdout);
    }
    printf("probe: done\n");
    fflush(stdout);
    sync();
    reboot(RB_POWER_OFF);
    for (;;)
        pause();
}
