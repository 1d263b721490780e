#include "flows/FinishInstallation.h"

#include "base/ChildProcess.h"
#include "base/FileDescriptor.h"
#include "console/ProcessConsole.h"
#include "disk/InstalledSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int maxArguments = 16;
constexpr int inheritedDescriptors = 16;
constexpr int programNotRun = 127;

// The child's standard streams become /dev/null for input and the log
// device for output and errors, on descriptors 0, 1 and 2 in that order.
void redirectStandardStreams()
{
    for (int fd = 0; fd < inheritedDescriptors; ++fd)
        close(fd);
    // open and dup take the lowest free number, so with 0 to 15 closed these three calls land on
    // 0, 1 and 2.
    open("/dev/null", O_RDONLY);
    open(logDevicePath, O_WRONLY);
    dup(STDOUT_FILENO);
}

} // namespace

int runInNewRoot(const char* program, const char* const* arguments)
{
    // Zero-filled, and the loop fills index 14 at most, so slot 15 stays null as the end mark
    // execv needs.
    const char* argumentVector[maxArguments] {};
    argumentVector[0] = program;
    for (int i = 1; i < maxArguments - 1 && arguments[i - 1]; ++i)
        argumentVector[i] = arguments[i - 1];

    ChildProcess child = ChildProcess::fork([&] {
        // Must precede chroot, after which the device paths would resolve inside the new system.
        redirectStandardStreams();
        if (chroot("/flash") == 0)
            execv(program, const_cast<char* const*>(argumentVector));
        return programNotRun;
    });
    if (!child.valid())
        return -1;
    return child.wait();
}

void finishInstallation()
{
    // An empty marker: it exists or not, and nothing is reported either way.
    FileDescriptor(open("/flash/rw/REBOOT", O_WRONLY | O_CREAT | O_TRUNC, 0600)).reset();

    struct stat script {};
    if (stat("/flash/etc/rc.d/rc.postinstall", &script) == 0) {
        const char* const shellArguments[] = {"-c", "/etc/rc.d/rc.postinstall", nullptr};
        runInNewRoot("/bin/bash", shellArguments);
    } else {
        const char* const loaderArguments[] = {"kiln", nullptr};
        runInNewRoot("/bin/kiln", loaderArguments);
    }

    sync();
    unmountInstalledSystem();
}
