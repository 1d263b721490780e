#pragma once

#include <string>
#include <string_view>

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when it goes.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

bool writeFile(const std::string& path, std::string_view content);
std::string readFile(const std::string& path);

struct CommandResult {
    int exitCode;        // -1 when it did not exit normally
    std::string output;  // standard output and standard error together
};

// Runs a shell command line and collects what it printed.
CommandResult runCommand(const std::string& commandLine);

// Quotes one word for the shell.
std::string shellQuote(std::string_view word);

// The path of a program built by this project (tools, the installer).
std::string builtProgram(std::string_view name);
