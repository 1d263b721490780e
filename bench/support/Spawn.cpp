/*
 * Runs a program with its output discarded, redirecting descriptor 1 in a forked child.
 */
#include "bench/support/Spawn.h"

#include "base/ChildProcess.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

int spawnQuietly(const std::vector<std::string>& argv)
{
    // Empties the stdio buffers, so that the child inherits no pending output.
    fflush(nullptr);
    ChildProcess child = ChildProcess::fork([&] {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails.
        return 127;
    });
    int status = child.wait();
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
