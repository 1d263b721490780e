#pragma once

// One subcommand of mkmedia: its name, the words of its usage line after the
// name, a one-line summary, and the function that runs it with argv[0] the
// command's name. The result is the process exit code.
struct MediaCommand {
    const char* name;
    const char* usage;
    const char* summary;
    int (*run)(int argc, char** argv);
};

// Exit codes shared by the subcommands.
constexpr int exitOk = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

int partitionCommand(int argc, char** argv);
int formatCommand(int argc, char** argv);
int mbrCommand(int argc, char** argv);
// The media builders (kernel, initramfs, cd, hdd, drivers) live in the
// Python media package that the VM tests use too; this hands over to it.
int builderCommand(int argc, char** argv);

// The command's entry of the table, for its usage line.
const MediaCommand& commandNamed(const char* name);

// Prints "usage: mkmedia NAME USAGE" to standard output for --help (giving
// exitOk) or to standard error for a wrong command line (giving exitUsage).
int printUsage(const MediaCommand& command, bool asked);

// True when argv holds --help or -h.
bool asksForHelp(int argc, char** argv);

// Reports, naming the path, a target that is missing, neither a block device
// nor a regular file, or cannot be opened for reading and writing; true when
// it can be written.
bool checkWritableTarget(const char* path);
