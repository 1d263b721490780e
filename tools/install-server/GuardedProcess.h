#pragma once

#include "base/FileDescriptor.h"

#include <string>
#include <sys/types.h>
#include <vector>

// A program that must end with this process however this process ends,
// SIGKILL included, even though it changes its user (which clears a
// parent-death signal): it runs as the only program in a PID namespace of
// its own, under a small first process that watches a pipe whose other end
// only this process holds. When the pipe closes, the first process asks the
// program to end (SIGTERM, then SIGKILL after two seconds), removes the
// given folder and ends, and the kernel ends whatever was left in the
// namespace with it. The program's standard error comes back through a
// pipe; its standard input and output are /dev/null.
class GuardedProcess {
public:
    GuardedProcess() = default;
    GuardedProcess(const GuardedProcess&) = delete;
    GuardedProcess& operator=(const GuardedProcess&) = delete;
    ~GuardedProcess() { stop(); }

    // Needs CAP_SYS_ADMIN (root) for the namespace. False with errno set.
    bool start(const std::vector<std::string>& argv, const std::string& folderToRemove);

    // Where the program's standard error can be read; -1 when not started.
    int errorOutput() const { return errors_.get(); }
    // Whether the program (and so its first process) is still running.
    bool running();
    // Ends it and waits until the first process is gone.
    void stop();
    pid_t guardPid() const { return guard_; }

private:
    FileDescriptor watch_;   // closing it ends the program
    FileDescriptor errors_;
    pid_t guard_ = -1;
};
