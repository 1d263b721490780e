// mkmedia partition DEVICE_OR_IMAGE: writes the system's partition table,
// with the installer's boot program in a sector that has none.
#include "tools/mkmedia/MediaCommand.h"

#include "disk/MasterBootRecord.h"

#include <cstdio>

int partitionCommand(int argc, char** argv)
{
    if (argc != 1) {
        fputs("usage: mkmedia partition DEVICE_OR_IMAGE\n", stderr);
        return exitUsage;
    }
    if (!canWrite(argv[0]))
        return exitFailed;
    return writePartitionTable(argv[0]) ? 0 : exitFailed;
}
