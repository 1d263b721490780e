#pragma once

#include <functional>
#include <string>

// Runs body in a child process whose root is a private tmpfs holding only
// "/flash" (the target directory, bound), "/ram" (a tmpfs of its own) and
// "/tmp", in a private mount namespace, so that the installer's package code
// works on a tree of this host exactly as on a mounted target and can reach
// nothing else of the host. The child's exit code (body's result), or -1
// with the reason printed when the namespace could not be made.
int runInTarget(const std::string& targetDir, const std::function<int()>& body);

// Says clearly that a command needs root; true when it has it.
bool requireRoot(const char* command);
