#pragma once

#include <string>

// Runs a program of the installed system (path, with arguments as its whole
// argument vector, null-terminated) and waits for it; its output goes where
// kiln's does. The raw wait status, or -1 when it could not be started.
int runProgram(const char* path, const char* const* arguments);

// True when the status says the program ended with exit status 0.
bool succeeded(int status);

// How a program ended, for a record line: "ended with exit status 1",
// "was killed by signal 9", "could not be started: ...".
std::string describeStatus(int status);
