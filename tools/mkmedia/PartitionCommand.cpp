// mkmedia partition DEVICE_OR_IMAGE [--uefi]: writes the system's partition
// table, with the installer's boot program in a sector that has none; with
// --uefi the table the installer writes when UEFI firmware started it, with
// the EFI system partition as entry 3 (left unformatted here). The table is
// flushed to the device before the command reports success, since a loop
// device detached (or a stick pulled) right after would drop it otherwise.
#include "tools/mkmedia/MediaCommand.h"

#include "disk/MasterBootRecord.h"

#include <cstdio>

int partitionCommand(int argc, char** argv)
{
    std::string usage = usageText(commandNamed(argv[0]));
    CommandArguments arguments;
    int code = exitOk;
    if (!parseCommandLine(argc, argv, {{"uefi", false}}, usage.c_str(), arguments, code))
        return code;
    if (arguments.positional.size() != 1 || arguments.positional[0][0] == '-')
        return usageError(argv[0], "one device or image is required", usage.c_str());
    const char* path = arguments.positional[0].c_str();
    if (!checkWritableTarget(path))
        return exitFailed;
    if (writePartitionTable(path, arguments.has("uefi") ? BootFirmware::uefi : BootFirmware::bios))
        return exitOk;
    fprintf(stderr, "mkmedia: %s: the partition table was not written\n", path);
    return exitFailed;
}
