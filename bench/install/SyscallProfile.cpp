/*
 * Runs a command under strace, turns the trace of each of its processes into counts, and prints
 * the counts of one of them divided by the number of files. The command has to finish with success
 * before anything is read. Then each trace file goes line by line through countLine into a
 * ProcessTrace of its own, and only the one with the most opens is kept for the report.
 */
#include "bench/install/SyscallProfile.h"

#include "bench/support/Spawn.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>

namespace {

struct CallCount {
    long calls = 0;
    std::map<std::string, long> failures;
};

struct ProcessTrace {
    std::map<std::string, CallCount> calls;
    long total = 0;
    long opens = 0;
};

// One strace line: "name(arguments)    = result", the result
// "-1 ENAME (text)" on failure; lines of signals and of the exit start with "---" or "+++".
void countLine(const char* line, ProcessTrace& trace)
{
    const char* paren = strchr(line, '(');
    if (!paren || line[0] == '-' || line[0] == '+' || paren == line)
        return;
    std::string call(line, size_t(paren - line));
    CallCount& count = trace.calls[call];
    ++count.calls;
    ++trace.total;
    // Counted before the result is looked at, so failed opens count too; the sum serves only to
    // choose the process to report.
    if (call == "openat" || call == "open" || call == "creat")
        ++trace.opens;
    // The result stands after the last " = ", the arguments padded to a
    // column before it.
    const char* result = nullptr;
    // Going on to the last match keeps an " = " inside a quoted argument from being taken for the
    // result: `openat(AT_FDCWD, "a = b", O_RDONLY) = -1 ENOENT (...)` leaves result at "-1
    // ENOENT".
    for (const char* at = strstr(line, " = "); at; at = strstr(at + 1, " = "))
        result = at + 3;
    if (result && strncmp(result, "-1 ", 3) == 0)
        ++count.failures[std::string(result + 3, strcspn(result + 3, " \n"))];
}

ProcessTrace readTrace(const std::string& path)
{
    ProcessTrace trace;
    FILE* in = fopen(path.c_str(), "r");
    char line[8192];
    while (in && fgets(line, sizeof line, in))
        countLine(line, trace);
    if (in)
        fclose(in);
    return trace;
}

} // namespace

bool printSyscallsPerFile(
    const std::string& name, const std::vector<std::string>& argv, const std::string& traceDir, long files)
{
    std::vector<std::string> command = {"strace", "-ff", "-qq", "-o", traceDir + "/trace"};
    command.insert(command.end(), argv.begin(), argv.end());
    if (spawnQuietly(command) != 0) {
        fprintf(stderr, "bench_install: the traced %s failed\n", name.c_str());
        return false;
    }
    ProcessTrace busiest;
    DIR* dir = opendir(traceDir.c_str());
    while (dir) {
        dirent* entry = readdir(dir);
        if (!entry)
            break;
        if (strncmp(entry->d_name, "trace.", 6) != 0)
            continue;
        ProcessTrace trace = readTrace(traceDir + "/" + entry->d_name);
        // On a tie the trace read first stays, in whatever order the directory lists them.
        if (trace.opens > busiest.opens)
            busiest = trace;
    }
    if (dir)
        closedir(dir);
    double perFile = 1.0 / double(files);
    printf("  system calls per file, %s (the process that opened the files): %.2f\n   ", name.c_str(),
        double(busiest.total) * perFile);
    for (const auto& [call, count] : busiest.calls) {
        // A rate below 0.05 in whole numbers: for 1000 files, 49 calls give 980 and are left out,
        // 50 give 1000 and are printed.
        if (count.calls * 20 < files)
            continue;
        printf(" %s %.2f", call.c_str(), double(count.calls) * perFile);
        for (const auto& [error, times] : count.failures)
            if (times * 20 >= files)
                printf(" (%.2f %s)", double(times) * perFile, error.c_str());
    }
    printf("\n");
    fflush(stdout);
    return true;
}
