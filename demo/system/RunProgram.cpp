#include "demo/system/RunProgram.h"

#include "base/ChildProcess.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

int runProgram(const char* path, const char* const* arguments)
{
    fflush(stdout);
    ChildProcess child = ChildProcess::fork([&] {
        execv(path, const_cast<char* const*>(arguments));
        printf("kiln: cannot run %s: %s\n", path, strerror(errno));
        fflush(stdout);
        return 127;
    });
    return child.valid() ? child.wait() : -1;
}

bool succeeded(int status)
{
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string describeStatus(int status)
{
    if (status == -1)
        return "could not be started: " + std::string(strerror(errno));
    if (WIFSIGNALED(status))
        return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended with exit status " + std::to_string(WEXITSTATUS(status));
}
