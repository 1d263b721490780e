#pragma once

// One subcommand of mkmedia: its name, the words of its usage line after the
// name, and the function that runs it with the arguments after the name.
// The result is the process exit code.
struct MediaCommand {
    const char* name;
    const char* usage;
    int (*run)(int argc, char** argv);
};

// Exit codes shared by the subcommands.
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

int partitionCommand(int argc, char** argv);
int formatCommand(int argc, char** argv);

// Reports a device or image that cannot be opened for writing; true when it can.
bool canWrite(const char* path);
