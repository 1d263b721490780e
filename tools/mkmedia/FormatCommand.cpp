// mkmedia format DEVICE_OR_IMAGE [--label TEXT]: writes an empty ext2/ext3
// file system named "system"; TEXT is the progress line's label.
#include "tools/mkmedia/MediaCommand.h"

#include "disk/FormatPartition.h"

#include <cstdio>
#include <cstring>

int formatCommand(int argc, char** argv)
{
    const char* path = nullptr;
    const char* label = "Formatting disk";
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "--label") == 0 && i + 1 < argc) {
            label = argv[++i];
        } else if (!path && argv[i][0] != '-') {
            path = argv[i];
        } else {
            path = nullptr;
            break;
        }
    }
    if (!path) {
        fputs("usage: mkmedia format DEVICE_OR_IMAGE [--label TEXT]\n", stderr);
        return exitUsage;
    }
    if (!canWrite(path))
        return exitFailed;
    return formatPartition(path, label) ? 0 : exitFailed;
}
