/*
 * Gives a fuzz process a throwaway filesystem root, the helpers that fill and empty it, and an
 * argument list to match. enterPrivateRoot sets up the mounts, changes the root and then rewrites
 * the arguments. The file helpers take plain paths, so until that has run they act on the real
 * root. The rewritten arguments live in two file-wide vectors, which addCorpusDirectory extends
 * when they are already filled.
 */
#include "fuzz/support/PrivateRoot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

void need(bool ok, const char* what)
{
    // errno is read here, so the failing call has to be the last one made before need.
    if (!ok) {
        fprintf(stderr, "fuzz target: %s: %s\n", what, strerror(errno));
        exit(1);
    }
}

// A root user maps itself; anyone else becomes root of a user namespace.
void unshareMounts()
{
    if (unshare(CLONE_NEWNS) == 0)
        return;
    // Read before entering the user namespace: until a map is written there, getuid and getgid
    // give the overflow ids, not the caller's.
    uid_t uid = getuid();
    gid_t gid = getgid();
    need(unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0, "unshare the mount namespace");
    auto write = [](const char* path, const std::string& text) {
        int fd = open(path, O_WRONLY);
        if (fd >= 0) {
            (void)!::write(fd, text.data(), text.size());
            close(fd);
        }
    };
    // An unprivileged process may write gid_map only after setgroups is denied. A map line is
    // inside id, outside id, count: "0 1000 1" makes user 1000 root inside.
    write("/proc/self/setgroups", "deny");
    write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// argv ends up pointing into these, so they have to last as long as the process.
std::vector<std::string> kept;
std::vector<char*> arguments;

} // namespace

// The mount point of a private root stays behind as an empty directory of
// the host's "/tmp" when the run ends; the next run removes those.
void removeEmptyRoots()
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", ignored))
        if (entry.path().filename().string().starts_with("fuzz-root-"))
            rmdir(entry.path().c_str());
}

void enterPrivateRoot(int* argc, char*** argv)
{
    char cwd[4096];
    need(getcwd(cwd, sizeof cwd) != nullptr, "read the working directory");
    removeEmptyRoots();
    std::string root = "/tmp/fuzz-root-XXXXXX";
    need(mkdtemp(root.data()) != nullptr, "make the private root");
    unshareMounts();
    // Without this, mounts shared with the host's namespace could carry the ones made below back
    // to it.
    need(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "make the mounts private");
    need(mount("tmpfs", root.c_str(), "tmpfs", 0, "mode=0755") == 0, "mount the private root");
    for (const char* dir : {"/flash", "/ram", "/rw", "/tmp", "/floppy", "/host", "/proc"})
        need(mkdir((root + dir).c_str(), 0755) == 0, "make a directory of the private root");
    // Has to come before chroot, after which the old root can no longer be reached by path.
    need(mount("/", (root + "/host").c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0, "keep the host's root");
    // The leak checker reads the process's threads there at exit.
    need(mount("/proc", (root + "/proc").c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0, "show /proc");
    need(chroot(root.c_str()) == 0, "change the root");
    // chroot leaves the working directory in the old tree; from "/work/x" this moves to
    // "/host/work/x", so relative arguments still resolve.
    need(chdir((std::string("/host") + cwd).c_str()) == 0, "keep the working directory");
    // The sanitizers' symbolizer is found on the path.
    setenv("PATH", "/host/usr/local/bin:/host/usr/bin:/host/bin", 1);
    for (int i = 0; i < *argc; ++i) {
        std::string argument = (*argv)[i];
        kept.push_back(i > 0 && argument.starts_with("/") ? "/host" + argument : argument);
    }
    // Pointers are taken in a second pass because a growing vector moves its strings, and short
    // strings hold their characters inside the object.
    for (auto& argument : kept)
        arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    *argv = arguments.data();
}

void emptyDirectory(const std::string& dir)
{
    // A missing directory gives an empty iteration, not an exception.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

void putFile(const std::string& path, const std::string& content)
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return;
    fwrite(content.data(), 1, content.size(), file);
    fclose(file);
}

void addCorpusDirectory(int* argc, char*** argv, const char* dir)
{
    bool anyDirectory = false;
    for (int i = 1; i < *argc; ++i) {
        struct stat st {};
        anyDirectory = anyDirectory || ((*argv)[i][0] != '-' && stat((*argv)[i], &st) == 0 && S_ISDIR(st.st_mode));
    }
    if (!anyDirectory)
        return;
    if (arguments.empty()) {
        for (int i = 0; i < *argc; ++i)
            arguments.push_back((*argv)[i]);
    } else {
        // The list already ends in a null pointer; it comes off so that dir takes its place and a
        // new null follows.
        arguments.pop_back();
    }
    // Only the pointer is kept, so dir must outlive the run's use of argv, as a string literal
    // does.
    arguments.push_back(const_cast<char*>(dir));
    arguments.push_back(nullptr);
    *argv = arguments.data();
    *argc += 1;
}
