// The installer's entry point. The kernel starts it as the first process of
// a machine with no other programs: it prepares the kernel file systems, the
// console (keeping the kernel's own messages off it) and signal handling,
// loads the network drivers, reads the mode, runs exactly one installation
// flow and always ends by asking the kernel to restart the machine.

#include "base/OutOfMemory.h"
#include "base/System.h"
#include "console/ConsoleState.h"
#include "console/ProcessConsole.h"
#include "console/Prompts.h"
#include "disk/InstallTarget.h"
#include "drivers/ModuleLists.h"
#include "drivers/ModuleLoader.h"
#include "flows/InstallationFlows.h"
#include "startup/AbortHandler.h"
#include "startup/KernelConsoleLevel.h"
#include "startup/KernelFileSystems.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/reboot.h>
#include <unistd.h>

namespace {

constexpr size_t modeTextSize = 80;

// Started as init, the program forks: the first process only waits for the
// worker and returns its wait status, so that the work never runs as the
// process the kernel treats specially. Returns true in the worker.
bool superviseUnderInit(const char* programName, int& status)
{
    if (!strstr(programName, "init"))
        return true;
    pid_t worker = fork();
    if (worker <= 0)
        return true;
    int waitStatus = 0;
    status = sys::waitForChild(worker, &waitStatus) < 0 ? -1 : waitStatus;
    return false;
}

// A machine without a virtual console talks on the first serial line, and
// the programs of the installed system write into nothing.
void chooseConsole()
{
    if (FILE* virtualConsole = fopen("/dev/tty0", "w")) {
        fclose(virtualConsole);
        return;
    }
    strcpy(logDevicePath, "/dev/null");
    freopen("/dev/ttyS0", "r", stdin);
    freopen("/dev/ttyS0", "w", stdout);
    freopen("/dev/ttyS0", "w", stderr);
}

void setDisposition(int signalNumber, void (*handler)(int), int flags)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signalNumber, &action, nullptr);
}

// SIGPIPE is ignored so that writing to a package child that has ended fails
// instead of ending the installer; children stay waitable by their starters.
void installSignalDispositions()
{
    setDisposition(SIGINT, onInterrupt, 0);
    setDisposition(SIGPIPE, SIG_IGN, 0);
    setDisposition(SIGCHLD, SIG_DFL, SA_RESTART);
}

void openFrontPanel()
{
    frontPanelFd = open("/dev/lcd", O_RDWR);
}

bool hasHardDiskArgument(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "-hdd-install") == 0)
            return true;
    return false;
}

// The first line of "/TYPE", empty when the file is missing.
void readModeText(char (&modeText)[modeTextSize])
{
    memset(modeText, 0, sizeof modeText);
    if (FILE* typeFile = fopen("/TYPE", "r")) {
        if (!fgets(modeText, sizeof modeText, typeFile))
            modeText[0] = '\0';
        fclose(typeFile);
        modeText[strcspn(modeText, "\n")] = '\0';
    }
}

// Runs exactly one flow. Returns whether to wait for Enter before restarting.
bool dispatch(bool hardDiskMode, const char* modeText, InstallTarget& target)
{
    if (hardDiskMode)
        return !hardDiskInstallation(target);
    if (strcmp(modeText, "cdrom") == 0) {
        // The user reads the outcome of a CD-ROM run before the restart,
        // whatever it was.
        (void)cdromInstallation(target);
        return true;
    }
    if (strcmp(modeText, "net") == 0)
        return !networkInstallation(target);
    puts("FATAL ERROR: internal error");
    return true;
}

void restart(bool waitFirst)
{
    flowFinished = 1;
    if (waitFirst) {
        puts("Press ENTER to reboot");
        waitForEnter();
    }
    leaveRawMode(consoleState);
    puts("");
    puts("Rebooting...");
    fflush(stdout);
    reboot(RB_AUTOBOOT);
}

} // namespace

int main(int argc, char** argv)
{
    int supervisorStatus = 0;
    if (!superviseUnderInit(argc > 0 ? argv[0] : "", supervisorStatus))
        return supervisorStatus;
    installOutOfMemoryHandler();

    prepareKernelFileSystems();
    chooseConsole();
    keepKernelMessagesOffConsole();
    installSignalDispositions();
    loadModule(networkModule);
    loadModuleList(networkCardModules);
    releaseModuleFiles(networkCardModules);
    openFrontPanel();

    InstallTarget target;
    bool hardDiskMode = hasHardDiskArgument(argc, argv);
    char modeText[modeTextSize];
    readModeText(modeText);

    restart(dispatch(hardDiskMode, modeText, target));
    return 0;
}
