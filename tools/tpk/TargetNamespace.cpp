/*
 * Runs a function in a forked child whose view of the filesystem is rebuilt around the target
 * directory. The parent checks the target and makes an empty directory; the child mounts a tmpfs
 * over it, fills it, pivots into it and runs the body, whose result comes back as the exit status.
 * Set-up errors are printed where they happen and reach the caller as -1.
 */
#include "tools/tpk/TargetNamespace.h"

#include "base/ChildProcess.h"
#include "base/StandardStreams.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Marks a failed set-up in the child's exit code, so a body that returns 127 is also reported as
// -1.
constexpr int setupFailed = 127;

bool step(bool ok, const char* what)
{
    if (!ok)
        fprintf(stderr, "tpk: %s: %s\n", what, strerror(errno));
    return ok;
}

// Every step must hold before the body runs: a half-made namespace could let
// the package code write into the host's own "/flash" or "/ram".
bool enterTarget(const std::string& root, const std::string& targetDir)
{
    // The order is fixed. Mounts are made private before a new one is added, so that none spreads
    // to the host; targetDir is bound while the old root can still resolve it; pivot_root needs
    // root to be a mount point with the old root's place beneath it. The detach is lazy because
    // the old root may still be in use.
    return step(unshare(CLONE_NEWNS) == 0, "unshare the mount namespace")
        && step(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "make the mounts private")
        && step(mount("tmpfs", root.c_str(), "tmpfs", 0, "mode=0755") == 0, "mount the private root")
        && step(mkdir((root + "/flash").c_str(), 0755) == 0, "make /flash")
        && step(mkdir((root + "/ram").c_str(), 0755) == 0, "make /ram")
        && step(mkdir((root + "/tmp").c_str(), 01777) == 0, "make /tmp")
        && step(mkdir((root + "/.old").c_str(), 0755) == 0, "make the old root's mount point")
        && step(mount(targetDir.c_str(), (root + "/flash").c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0,
            "bind the target at /flash")
        && step(mount("tmpfs", (root + "/ram").c_str(), "tmpfs", 0, "mode=0755") == 0, "mount /ram")
        && step(syscall(SYS_pivot_root, root.c_str(), (root + "/.old").c_str()) == 0, "change the root")
        && step(chdir("/") == 0, "enter the new root")
        && step(umount2("/.old", MNT_DETACH) == 0, "leave the old root")
        && step(rmdir("/.old") == 0, "remove the old root's mount point");
}

} // namespace

int runInTarget(const std::string& targetDir, const std::function<int()>& body)
{
    struct stat st {};
    if (stat(targetDir.c_str(), &st) < 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "tpk: %s is not a directory\n", targetDir.c_str());
        return -1;
    }
    const char* tmp = getenv("TMPDIR");
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/tpk-root-XXXXXX";
    if (!mkdtemp(root.data())) {
        fprintf(stderr, "tpk: make a private root: %s\n", strerror(errno));
        return -1;
    }
    // Empties the stdio buffers, or the child would inherit a copy and print pending output a
    // second time.
    fflush(nullptr);
    ChildProcess child = ChildProcess::fork([&] {
        int code = enterTarget(root, targetDir) ? body() : setupFailed;
        standardOutput().flush();
        fflush(nullptr);
        return code;
    });
    int status = child.wait();
    // The child's mounts exist only in its own namespace, so the directory is still empty here.
    rmdir(root.c_str());
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) == setupFailed)
        return -1;
    return WEXITSTATUS(status);
}

bool requireRoot(const char* command)
{
    if (geteuid() == 0)
        return true;
    fprintf(stderr, "tpk %s: root is required: the target is mounted at /flash in a private mount namespace\n", command);
    return false;
}
