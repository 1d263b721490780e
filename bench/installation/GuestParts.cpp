// The parts of a CD-ROM installation, one after the other, as the first
// process of a benchmark machine that has the same kernel, disk and CD as an
// installation: the disk drivers loaded by the installer's own loader, the
// host tools `mkmedia partition`, `mkmedia format` and `tpk install` run from
// the initramfs, and the installer's finishing step; beside them, apart from
// the parts, the installer's own reading of the CD's packages. Each part prints a line
// with its time, measured here, so the host compares them with the phases
// of an installation under the same emulation. Then the machine powers off.
//
//     part NAME begin
//     part NAME SECONDS [failed]
//     wait NAME SECONDS          (a device that had not shown up yet)

#include "base/ChildProcess.h"
#include "console/ProcessConsole.h"
#include "disk/DriveTable.h"
#include "disk/InstallTarget.h"
#include "disk/InstalledSystem.h"
#include "drivers/ModuleLists.h"
#include "drivers/ModuleLoader.h"
#include "flows/FinishInstallation.h"
#include "packages/plan/MediumPackages.h"
#include "startup/KernelFileSystems.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char disk[] = "/dev/sda";
const char cdrom[] = "/dev/sr0";
const char mkmedia[] = "/bench/mkmedia";
const char tpk[] = "/bench/tpk";

double now()
{
    timespec time {};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

template <typename Work>
bool part(const char* name, Work&& work)
{
    printf("part %s begin\n", name);
    fflush(stdout);
    double start = now();
    bool ok = work();
    printf("part %s %.3f%s\n", name, now() - start, ok ? "" : " failed");
    fflush(stdout);
    return ok;
}

// Devices appear a little after their drivers load; the installer waits for
// them too (discovery passes, the CD's passes), so this is reported apart.
template <typename Ready>
bool waitFor(const char* name, Ready&& ready)
{
    double start = now();
    while (!ready()) {
        if (now() - start > 30) {
            printf("wait %s gave up\n", name);
            return false;
        }
        usleep(10000);
    }
    printf("wait %s %.3f\n", name, now() - start);
    fflush(stdout);
    return true;
}

bool run(std::vector<std::string> arguments, bool quiet = false)
{
    std::vector<char*> argv;
    for (std::string& word : arguments)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    ChildProcess child = ChildProcess::fork([&] {
        if (quiet) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
        }
        execv(argv[0], argv.data());
        perror(argv[0]);
        return 127;
    });
    int status = child.wait();
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The initramfs stores every file without execute permission.
void makeExecutable()
{
    for (const char* program : {mkmedia, tpk, "/lib64/ld-linux-x86-64.so.2"})
        chmod(program, 0755);
}

// `tpk install` changes its root with pivot_root, which the kernel refuses
// on the initramfs itself: the root becomes a bind mount of it first.
void leaveRootfs()
{
    mkdir("/newroot", 0755);
    if (mount("/", "/newroot", nullptr, MS_BIND, nullptr) != 0 || chdir("/newroot") != 0
        || mount(".", "/", nullptr, MS_MOVE, nullptr) != 0 || chroot(".") != 0 || chdir("/") != 0)
        perror("leave the initramfs root");
}

// As the installer chooses where the installed system's programs write.
void chooseLogDevice()
{
    if (FILE* virtualConsole = fopen("/dev/tty0", "w"))
        fclose(virtualConsole);
    else
        strcpy(logDevicePath, "/dev/null");
}

void runParts()
{
    part("drivers", [] {
        loadModuleList(diskModules);
        loadModuleList(usbModules);
        return true;
    });
    bool found = waitFor("disk", [] {
        int fd = open(disk, O_RDONLY);
        return fd >= 0 && close(fd) == 0;
    }) && waitFor("cdrom", [] {
        return mount(cdrom, mediumRoot, "iso9660", MS_MGC_VAL | MS_RDONLY, nullptr) == 0;
    });
    if (!found)
        return;

    // The installer's own reading of the CD, for its figure and its order
    // of the packages, which `tpk install` is given in turn.
    PackageList packages;
    if (!part("medium", [&] { return readMediumPackages(packages); }))
        return;

    std::string data = std::string(disk) + "2", boot = std::string(disk) + "1";
    bool ok = part("partition", [] { return run({mkmedia, "partition", disk}); })
        && part("format-data", [&] { return run({mkmedia, "format", data, "--label", "Formatting data partition"}); })
        && part("format-boot", [&] { return run({mkmedia, "format", boot, "--label", "Formatting boot partition"}); });
    DriveEntry drive {disk, disk};
    InstallTarget target;
    target.drive = &drive;
    ok = ok && part("mount", [&] { return mountInstalledSystem(target, true); });
    if (!ok)
        return;
    part("packages", [&] {
        std::vector<std::string> command {tpk, "install", "--target", "/flash"};
        for (const auto& package : packages)
            command.push_back(package->path);
        return run(command);
    });
    part("finish", [] {
        finishInstallation();
        return true;
    });
    // What starting each host tool costs here, in the parts above.
    part("launch-mkmedia", [] { return run({mkmedia, "--help"}, true); });
    part("launch-tpk", [] { return run({tpk, "--help"}, true); });
}

} // namespace

int main()
{
    leaveRootfs();
    prepareKernelFileSystems();
    mkdir("/tmp", 01777);
    makeExecutable();
    chooseLogDevice();
    runParts();
    printf("parts: done\n");
    fflush(stdout);
    sync();
    reboot(RB_POWER_OFF);
    for (;;)
        pause();
}
