#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct SandboxOptions {
    // Device nodes to show under /dev beside null, zero and urandom, such as
    // a loop device the test attached itself. Never a host disk.
    std::vector<std::string> devices;
    // Host paths shown read-only at the same place (the source and build
    // trees always are).
    std::vector<std::string> readOnlyPaths;
    // Host paths shown writable at the same place.
    std::vector<std::string> writablePaths;
    // Device nodes shown under another name: a host node (such as a loop
    // device the test attached) and the path it takes in the sandbox, such
    // as "/dev/sda". Never a host disk.
    std::vector<std::pair<std::string, std::string>> deviceNames;
};

// Runs body in a child process inside a private mount namespace whose root is
// a fresh tmpfs. The installer's fixed paths "/flash", "/ram", "/floppy",
// "/tmp" and "/rw" exist there and are empty (but for the project's own
// trees, where they lie under one of them); "/dev" holds only null, zero,
// urandom and the requested devices; "/proc" is mounted; the host's program
// and library folders and "/etc" are read-only binds. The child cannot make
// device nodes, so host block devices stay out of reach.
//
// GoogleTest assertions work inside body: a failure in the child fails the
// calling test. Without root the test is skipped with a message.
void runInSandbox(const std::function<void()>& body, const SandboxOptions& options = {});
