#include "bench/support/Spawn.h"

#include "base/ChildProcess.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int spawnQuietly(const std::vector<std::string>& argv)
{
    long peak = 0;
    return spawnMeasured(argv, peak);
}

int spawnMeasured(const std::vector<std::string>& argv, long& peakKilobytes)
{
    fflush(nullptr);
    ChildProcess child = ChildProcess::fork([&] {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        return 127;
    });
    if (!child.valid())
        return -1;
    // wait4 gives the rusage of this child alone; the owner then has
    // nothing left to wait for.
    pid_t pid = child.release();
    int status = 0;
    rusage usage {};
    pid_t waited;
    do
        waited = wait4(pid, &status, 0, &usage);
    while (waited < 0 && errno == EINTR);
    peakKilobytes = usage.ru_maxrss;
    return waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
