// mkmedia format DEVICE_OR_IMAGE [--label TEXT]: writes an empty ext2/ext3
// file system named "system"; TEXT is the progress line's label. The line is
// redrawn in place only on a terminal; a pipe or a log gets its final state.
// Success means every block reached the device (flushed and closed).
#include "tools/mkmedia/MediaCommand.h"

#include "disk/FormatPartition.h"

#include <cstring>
#include <unistd.h>

int formatCommand(int argc, char** argv)
{
    const MediaCommand& command = commandNamed(argv[0]);
    if (asksForHelp(argc, argv))
        return printUsage(command, true);
    const char* path = nullptr;
    const char* label = "Formatting disk";
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--label") == 0 && i + 1 < argc) {
            label = argv[++i];
        } else if (!path && argv[i][0] != '-') {
            path = argv[i];
        } else {
            return printUsage(command, false);
        }
    }
    if (!path)
        return printUsage(command, false);
    if (!checkWritableTarget(path))
        return exitFailed;
    ProgressLine line = isatty(STDOUT_FILENO) ? ProgressLine::redrawn : ProgressLine::finalOnly;
    return formatPartition(path, label, line) ? exitOk : exitFailed;
}
