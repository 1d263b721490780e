#include "bench/support/Spawn.h"

#include "base/ChildProcess.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs argv and waits for it alone; usage receives what wait4 tells of it.
int runAndWait(const std::vector<std::string>& argv, rusage& usage)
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
    pid_t waited;
    do
        waited = wait4(pid, &status, 0, &usage);
    while (waited < 0 && errno == EINTR);
    return waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int spawnQuietly(const std::vector<std::string>& argv)
{
    rusage usage {};
    return runAndWait(argv, usage);
}

int spawnMeasured(const std::vector<std::string>& argv, long& peakKilobytes)
{
    // A forked child's high-water mark starts at the size of the process
    // that forked it, and ru_maxrss keeps it across exec: this benchmark's
    // own tens of megabytes would be counted as the command's. GNU time,
    // small itself, forks the command afresh and writes down its peak.
    char report[] = "/tmp/bench-peak-XXXXXX";
    int reportFd = mkstemp(report);
    if (reportFd < 0)
        return -1;
    close(reportFd);
    std::vector<std::string> timed = {"/usr/bin/time", "--quiet", "--format=%M", "--output=" + std::string(report)};
    timed.insert(timed.end(), argv.begin(), argv.end());
    rusage usage {};
    int status = runAndWait(timed, usage);
    FILE* file = fopen(report, "r");
    if (!file || fscanf(file, "%ld", &peakKilobytes) != 1)
        status = -1;
    if (file)
        fclose(file);
    unlink(report);
    return status;
}
