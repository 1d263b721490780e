#include "base/ChildProcess.h"

#include "base/System.h"

#include <csignal>
#include <unistd.h>

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        (void)wait();
    }
}

int ChildProcess::wait()
{
    if (pid_ <= 0)
        return -1;
    int status = 0;
    pid_t result = sys::waitForChild(pid_, &status);
    // Cleared even after a failed wait, so the destructor cannot signal a pid that the system has
    // given to another process.
    pid_ = -1;
    return result < 0 ? -1 : status;
}

pid_t ChildProcess::forkRaw()
{
    return ::fork();
}

void ChildProcess::exitChild(int code)
{
    _exit(code);
}
