/*
 * Builds a throwaway root directory out of bind mounts and a tmpfs, and provides file helpers for
 * filling it. Entering the root runs in a strict order: leave the shared mount namespace, stop
 * mount propagation, assemble the new root while the host's paths still resolve, then chroot. A
 * failed step there ends the process through need, whereas the file helpers ignore errors, so one
 * odd fuzz input cannot stop a run.
 */
#include "fuzz/support/PrivateRoot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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
    // Read before the unshare: inside a new user namespace without a map, both calls would return
    // the overflow id instead.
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
    // The kernel refuses an unprivileged write to gid_map until setgroups is denied, so this comes
    // first. Each map line reads inside id, outside id, count: uid 1000 gives "0 1000 1", making
    // that one user root inside.
    write("/proc/self/setgroups", "deny");
    write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}


// The installer's fixed paths, fresh and empty in the private root.
const char* const fixedPaths[] = {"flash", "ram", "rw", "floppy"};

bool isFixedPath(const char* name)
{
    for (const char* fixed : fixedPaths)
        if (strcmp(name, fixed) == 0)
            return true;
    return false;
}

// Shows the host's entry of "/" at the same place below root: folders and
// files as binds, links as links.
void showHostEntry(const std::string& root, const char* name)
{
    std::string host = std::string("/") + name;
    std::string place = root + host;
    struct stat st {};
    if (lstat(host.c_str(), &st) < 0)
        return;
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        // readlink adds no terminator, so one byte of the buffer is held back for it.
        ssize_t length = readlink(host.c_str(), target, sizeof target - 1);
        if (length >= 0) {
            target[length] = '\0';
            need(symlink(target, place.c_str()) == 0, "copy a link of the root");
        }
        // Links stop here because mount follows them and would bind the target instead.
        return;
    }
    // A bind needs an existing mount point of the same kind, a folder for a folder and a file for
    // a file. Other kinds, such as sockets, are left out.
    if (S_ISDIR(st.st_mode))
        need(mkdir(place.c_str(), 0755) == 0, "make a folder of the private root");
    else if (S_ISREG(st.st_mode))
        need(close(open(place.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)) == 0, "make a file of the private root");
    else
        return;
    // MS_REC brings along the mounts below the entry. In a user namespace the kernel also refuses
    // to bind a tree without the mounts it inherited there.
    need(mount(host.c_str(), place.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0, "show the host's root");
}

// Outlives addCorpusDirectory because the caller's argv points into it afterwards.
std::vector<char*> arguments;

} // namespace

void enterPrivateRoot()
{
    char cwd[4096];
    need(getcwd(cwd, sizeof cwd) != nullptr, "read the working directory");
    unshareMounts();
    // With shared propagation, the mounts made below would also appear in the host's namespace.
    need(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "make the mounts private");
    // The new root is a tmpfs laid over "/tmp" in this namespace alone, so
    // that nothing is made on the host; the host's "/tmp" comes back inside
    // it as a detached copy taken first.
    int hostTmp = open_tree(AT_FDCWD, "/tmp", OPEN_TREE_CLONE | AT_RECURSIVE | OPEN_TREE_CLOEXEC);
    need(hostTmp >= 0, "copy the mount of /tmp");
    const std::string root = "/tmp";
    need(mount("tmpfs", root.c_str(), "tmpfs", 0, "mode=0755") == 0, "mount the private root");
    // Still the old root: only "/tmp" is covered by the tmpfs so far, and the chroot comes last.
    DIR* top = opendir("/");
    need(top != nullptr, "list the root");
    while (const dirent* entry = readdir(top)) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && strcmp(name, "tmp") != 0 && !isFixedPath(name))
            showHostEntry(root, name);
    }
    closedir(top);
    need(mkdir((root + "/tmp").c_str(), 01777) == 0, "make /tmp of the private root");
    need(move_mount(hostTmp, "", AT_FDCWD, (root + "/tmp").c_str(), MOVE_MOUNT_F_EMPTY_PATH) == 0, "show the host's /tmp");
    close(hostTmp);
    for (const char* fixed : fixedPaths)
        need(mkdir((root + "/" + fixed).c_str(), 0755) == 0, "make a fixed path of the private root");
    need(chroot(root.c_str()) == 0, "change the root");
    // chroot leaves the working directory in the old tree; resolving the saved path again moves it
    // to the same place under the new root.
    need(chdir(cwd) == 0, "keep the working directory");
}

void emptyDirectory(const std::string& dir)
{
    std::error_code ignored;
    // A directory that cannot be opened yields an end iterator, so the loop does nothing.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

void putFile(const std::string& path, const std::string& content)
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    // "wb" truncates, so when two chunks name the same path the later one wins. A path that is
    // already a directory fails to open and is skipped.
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
    // The array gains the new entry and the closing null that argv must keep: an argc of 3 becomes
    // 4, with five pointers stored. Only the pointer to dir is kept, so its text must last as long
    // as the arguments are used.
    arguments.assign(*argv, *argv + *argc);
    arguments.push_back(const_cast<char*>(dir));
    arguments.push_back(nullptr);
    *argv = arguments.data();
    *argc += 1;
}
