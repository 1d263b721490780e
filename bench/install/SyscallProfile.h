#pragma once

#include <string>
#include <vector>

// Runs argv once under strace -ff (a trace file per process in traceDir)
// and prints the system calls per file of the process that opened the most
// files: in all, and each call made at least once per 20 files, with its
// failures by error name (those as frequent). False when the command or
// strace failed.
bool printSyscallsPerFile(
    const std::string& name, const std::vector<std::string>& argv, const std::string& traceDir, long files);
