#include "tools/install-server/GuardedProcess.h"

#include "base/System.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <ftw.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In the first process, the two pipe ends it keeps take these numbers.
constexpr int watchFd = 3;
constexpr int errorFd = 4;
constexpr int64_t lookMicros = 500000;
constexpr int termGraceLooks = 4;

int removeEntry(const char* path, const struct stat*, int, FTW*)
{
    remove(path);
    return 0;
}

// The first process of the namespace: starts the program, then waits for
// either it or the watched pipe to end.
[[noreturn]] void guard(const std::vector<std::string>& argv, const std::string& folder)
{
    std::vector<char*> words;
    for (const std::string& word : argv)
        words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    pid_t program = fork();
    if (program == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(errorFd, 2);
        syscall(SYS_close_range, 3, ~0u, 0);
        execv(words[0], words.data());
        fprintf(stderr, "cannot run %s: %s\n", words[0], strerror(errno));
        _exit(127);
    }
    close(errorFd);
    int status = 0;
    int termLooks = -1;
    for (;;) {
        pollfd watched{watchFd, POLLIN, 0};
        int ready = sys::pollFor(&watched, 1, lookMicros);
        if (program > 0 && sys::waitForChild(program, &status, WNOHANG) == program)
            program = -1;
        if (program < 0)
            break;
        if (ready > 0 && termLooks < 0) {
            kill(program, SIGTERM);
            termLooks = 0;
        } else if (termLooks >= 0 && ++termLooks > termGraceLooks) {
            kill(program, SIGKILL);
        }
    }
    if (!folder.empty())
        nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

} // namespace

bool GuardedProcess::start(const std::vector<std::string>& argv, const std::string& folderToRemove)
{
    PipeEnds watch, errors;
    if (!makePipe(watch) || !makePipe(errors))
        return false;
    fflush(nullptr);
    // clone(2) without a stack of its own works as fork(2) does, into a
    // new PID namespace in which the child is process 1.
    pid_t pid = pid_t(syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
    if (pid < 0)
        return false;
    if (pid == 0) {
        // Moved out of the way first, so that neither lands on the other's number.
        int watched = fcntl(watch.readEnd.get(), F_DUPFD, errorFd + 1);
        int errorEnd = fcntl(errors.writeEnd.get(), F_DUPFD, errorFd + 1);
        dup2(watched, watchFd);
        dup2(errorEnd, errorFd);
        syscall(SYS_close_range, errorFd + 1, ~0u, 0);
        guard(argv, folderToRemove);
    }
    guard_ = pid;
    watch_ = std::move(watch.writeEnd);
    errors_ = std::move(errors.readEnd);
    return true;
}

bool GuardedProcess::running()
{
    int status = 0;
    if (guard_ > 0 && sys::waitForChild(guard_, &status, WNOHANG) == guard_)
        guard_ = -1;
    return guard_ > 0;
}

void GuardedProcess::stop()
{
    watch_.reset();
    if (guard_ > 0) {
        int status = 0;
        sys::waitForChild(guard_, &status, 0);
        guard_ = -1;
    }
}
