/*
 * Runs a test body as root in a forked child whose file system is a throwaway tmpfs filled with
 * bind mounts from the host. The child builds the new root while host paths can still be reached,
 * pivots into it, detaches the old root and gives up device creation before it calls the body.
 * Results travel back only as an exit code: 0 for success, 1 for test failures and setupFailed for
 * a broken setup, which the parent turns into GoogleTest results. The mounts live in the child's
 * namespace and vanish with it.
 */
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exit code of a child whose sandbox could not be set up.
constexpr int setupFailed = 99;

// Runs in the forked child alone, so it ends that process with _exit and leaves the test runner's
// exit handlers to the parent.
[[noreturn]] void fail(const std::string& what)
{
    fprintf(stderr, "sandbox: %s: %s\n", what.c_str(), strerror(errno));
    _exit(setupFailed);
}

void makeDirectory(const std::string& path)
{
    // Several binds share parent folders, so a path that already exists counts as success.
    if (mkdir(path.c_str(), 0755) < 0 && errno != EEXIST)
        fail("mkdir " + path);
}

void makeParents(const std::string& path)
{
    // The search starts after the leading slash and stops before the last part: "/a/b/c" creates
    // "/a" and "/a/b", and the caller makes "c" as a file or folder.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        makeDirectory(path.substr(0, slash));
}

void bindAs(const std::string& root, const std::string& hostPath, const std::string& name, bool readOnly)
{
    struct stat st {};
    if (stat(hostPath.c_str(), &st) < 0)
        fail("stat " + hostPath);
    // The two are joined without a separator, so name must begin with a slash.
    std::string target = root + name;
    makeParents(target);
    // A bind needs a mount point of the same kind: a folder for a folder, a plain file for
    // anything else, device nodes included.
    if (S_ISDIR(st.st_mode)) {
        makeDirectory(target);
    } else {
        int fd = open(target.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0)
            fail("create " + target);
        close(fd);
    }
    if (mount(hostPath.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) < 0)
        fail("bind " + hostPath);
    // The kernel ignores MS_RDONLY on the first bind call, so read-only access takes a second call
    // that remounts the target.
    if (readOnly && mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | MS_REC, nullptr) < 0)
        fail("read-only " + hostPath);
}

void bindInto(const std::string& root, const std::string& hostPath, bool readOnly)
{
    bindAs(root, hostPath, hostPath, readOnly);
}

// Merged-/usr systems have /bin, /lib and friends as links into /usr: copy
// the links, bind real folders.
void showSystemFolder(const std::string& root, const char* path)
{
    struct stat st {};
    // Not every system has all of these folders, such as /lib32, so a missing one is skipped.
    if (lstat(path, &st) < 0)
        return;
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(path, target, sizeof target - 1);
        if (n < 0)
            fail(std::string("readlink ") + path);
        // readlink adds no terminator, which is why one byte of the buffer was held back.
        target[n] = '\0';
        if (symlink(target, (root + path).c_str()) < 0)
            fail(std::string("symlink ") + path);
        return;
    }
    bindInto(root, path, true);
}

void makeDevices(const std::string& root, const SandboxOptions& options)
{
    std::string dev = root + "/dev";
    makeDirectory(dev);
    // This mount has to precede the nodes below, because it would hide anything already placed in
    // the folder.
    if (mount("tmpfs", dev.c_str(), "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=1m") < 0)
        fail("mount /dev");
    for (const char* node : {"/dev/null", "/dev/zero", "/dev/urandom"})
        bindInto(root, node, false);
    for (const auto& node : options.devices)
        bindInto(root, node, false);
    for (const auto& [node, name] : options.deviceNames)
        bindAs(root, node, name, false);
    // These links may dangle until /proc is mounted later, since symlink does not look at its
    // target.
    for (auto [name, target] : {std::pair{"fd", "/proc/self/fd"}, {"stdin", "/proc/self/fd/0"},
                                {"stdout", "/proc/self/fd/1"}, {"stderr", "/proc/self/fd/2"}})
        symlink(target, (dev + "/" + name).c_str());
}

// The source and build trees stay at their host paths, so the absolute paths
// built into programs and tests (such as the development signing key) hold
// inside too. A tree under one of the fixed paths therefore shows there.
void showProjectTrees(const std::string& root)
{
    for (const auto& path : {std::string(TEST_SOURCE_DIR), std::string(TEST_BINARY_DIR)})
        bindInto(root, path, true);
}

// Without CAP_MKNOD nothing in the sandbox can make a node for a host disk.
void dropDeviceCreation()
{
    // Dropping it from the bounding set keeps a program that body executes as root from regaining
    // it; the capset below removes it from the running process.
    if (prctl(PR_CAPBSET_DROP, CAP_MKNOD, 0, 0, 0) < 0)
        fail("drop CAP_MKNOD from the bounding set");
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] {};
    if (syscall(SYS_capget, &header, data) < 0)
        fail("capget");
    // CAP_MKNOD is below 32, so its bit is in the first of the two words. The other capabilities
    // are written back as they were read.
    data[0].effective &= ~(1u << CAP_MKNOD);
    data[0].permitted &= ~(1u << CAP_MKNOD);
    data[0].inheritable &= ~(1u << CAP_MKNOD);
    if (syscall(SYS_capset, &header, data) < 0)
        fail("capset");
}

void enterSandbox(const std::string& root, const SandboxOptions& options)
{
    if (unshare(CLONE_NEWNS) < 0)
        fail("unshare");
    // The new namespace inherits shared propagation. Without this step the mounts below could
    // spread to the host, and pivot_root refuses shared mounts.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
        fail("make / private");
    // Besides giving an empty root, this makes the folder a mount point, which pivot_root
    // requires.
    if (mount("tmpfs", root.c_str(), "tmpfs", 0, "mode=0755,size=4g") < 0)
        fail("mount root tmpfs");
    for (const char* path : {"/flash", "/ram", "/floppy", "/tmp", "/rw", "/proc", "/.old"})
        makeDirectory(root + path);
    // The umask does not affect chmod, so the sticky, world-writable mode is set exactly.
    chmod((root + "/tmp").c_str(), 01777);
    for (const char* path : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc"})
        showSystemFolder(root, path);
    makeDevices(root, options);
    if (mount("proc", (root + "/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) < 0)
        fail("mount /proc");
    showProjectTrees(root);
    for (const auto& path : options.readOnlyPaths)
        bindInto(root, path, true);
    // Writable paths come last so that a writable folder inside a read-only tree covers the
    // read-only view of it.
    for (const auto& path : options.writablePaths)
        bindInto(root, path, false);
    if (syscall(SYS_pivot_root, root.c_str(), (root + "/.old").c_str()) < 0)
        fail("pivot_root");
    // The working directory may still lie in the old root, where relative paths would keep leading
    // to the host.
    if (chdir("/") < 0)
        fail("chdir /");
    // A lazy detach works even while the old tree is busy. The binds made above are mounts of
    // their own and stay.
    if (umount2("/.old", MNT_DETACH) < 0)
        fail("detach the old root");
    rmdir("/.old");
    dropDeviceCreation();
}

} // namespace

void runInSandbox(const std::function<void()>& body, const SandboxOptions& options)
{
    // Skipping and failed assertions return from this function only; the caller's next statements
    // still run.
    if (geteuid() != 0)
        GTEST_SKIP() << "the sandbox needs root for its private mount namespace; run the tests as root";

    char rootTemplate[] = "/tmp/sandbox-XXXXXX";
    ASSERT_NE(mkdtemp(rootTemplate), nullptr) << strerror(errno);
    std::string root = rootTemplate;

    // Text still buffered at the fork would otherwise be printed by both processes.
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0) << strerror(errno);
    if (pid == 0) {
        enterSandbox(root, options);
        body();
        fflush(nullptr);
        // HasFailure also sees failures recorded before the fork, since the child has a copy of
        // the test's state.
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The folder is empty on the host because the tmpfs was mounted only in the child's namespace.
    // It goes before the assertions, which may return early.
    rmdir(root.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "the sandboxed test body died with signal " << WTERMSIG(status);
    ASSERT_NE(WEXITSTATUS(status), setupFailed) << "the sandbox could not be set up";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the sandboxed test body failed";
}
