// mkmedia partition DEVICE_OR_IMAGE: writes the system's partition table,
// with the installer's boot program in a sector that has none. The table is
// flushed to the device before the command reports success, since a loop
// device detached (or a stick pulled) right after would drop it otherwise.
#include "tools/mkmedia/MediaCommand.h"

#include "disk/MasterBootRecord.h"

#include <cstdio>

int partitionCommand(int argc, char** argv)
{
    const MediaCommand& command = commandNamed(argv[0]);
    if (asksForHelp(argc, argv))
        return printUsage(command, true);
    if (argc != 2 || argv[1][0] == '-')
        return printUsage(command, false);
    if (!checkWritableTarget(argv[1]))
        return exitFailed;
    if (writePartitionTable(argv[1]))
        return exitOk;
    fprintf(stderr, "mkmedia: %s: the partition table was not written\n", argv[1]);
    return exitFailed;
}
