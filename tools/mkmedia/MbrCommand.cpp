// mkmedia mbr --out FILE: writes the installer's boot program with an empty
// partition table and the boot signature, the default "mbr" of a hard-disk
// medium. The file is flushed before success is reported.
#include "tools/mkmedia/MediaCommand.h"

#include "base/FileDescriptor.h"
#include "base/System.h"
#include "disk/MasterBootRecord.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int mbrCommand(int argc, char** argv)
{
    std::string usage = usageText(commandNamed(argv[0]));
    CommandArguments arguments;
    int code = exitOk;
    if (!parseCommandLine(argc, argv, {{"out", true}}, usage.c_str(), arguments, code))
        return code;
    const std::string* outPath = arguments.last("out");
    if (!outPath || !arguments.positional.empty())
        return usageError(argv[0], "--out FILE is required", usage.c_str());
    const char* path = outPath->c_str();
    uint8_t sector[bootRecordSize];
    buildEmptyBootRecord(sector);
    FileDescriptor out(sys::openFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    bool written = out && sys::writeAll(out.get(), sector, sizeof sector) && fsync(out.get()) == 0 && out.close();
    if (!written) {
        fprintf(stderr, "mkmedia: %s: cannot write the boot sector: %s\n", path, strerror(errno));
        return exitFailed;
    }
    return exitOk;
}
