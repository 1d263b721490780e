// mkmedia COMMAND ARGUMENTS...: the media builder. Every command works on a
// block device or on an image file and prints what the installer prints for
// the same step.
#include "tools/mkmedia/MediaCommand.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

const MediaCommand commands[] = {
    {"partition", "DEVICE_OR_IMAGE", partitionCommand},
    {"format", "DEVICE_OR_IMAGE [--label TEXT]", formatCommand},
};

int usage()
{
    fputs("usage:\n", stderr);
    for (const MediaCommand& command : commands)
        fprintf(stderr, "  mkmedia %s %s\n", command.name, command.usage);
    return exitUsage;
}

} // namespace

bool canWrite(const char* path)
{
    if (access(path, R_OK | W_OK) == 0)
        return true;
    perror(path);
    return false;
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    for (const MediaCommand& command : commands) {
        if (strcmp(argv[1], command.name) == 0)
            return command.run(argc - 2, argv + 2);
    }
    fprintf(stderr, "mkmedia: unknown command %s\n", argv[1]);
    return usage();
}
