#pragma once

#include "tools/common/CommandLine.h"

#include <string>

// One subcommand of mkmedia: its name, the words of its usage line after the
// name (none for the media builders, whose usage argparse prints), a one-line
// summary, and the function that runs it with argv[0] the command's name.
// The result is the process exit code.
struct MediaCommand {
    const char* name;
    const char* usage;
    const char* summary;
    int (*run)(int argc, char** argv);
};

int partitionCommand(int argc, char** argv);
int formatCommand(int argc, char** argv);
int mbrCommand(int argc, char** argv);
// The media builders (kernel, initramfs, cd, hdd, netboot, drivers) live in
// the Python media package that install-server, the VM tests and the demo
// use too; this hands over to it.
int builderCommand(int argc, char** argv);

// The command's entry of the table, for its usage line.
const MediaCommand& commandNamed(const char* name);

// "usage: mkmedia NAME USAGE" and the summary, the text the command-line
// parser prints for --help and after a wrong command line.
std::string usageText(const MediaCommand& command);

// Reports, naming the path, a target that is missing, neither a block device
// nor a regular file, or cannot be opened for reading and writing; true when
// it can be written.
bool checkWritableTarget(const char* path);
