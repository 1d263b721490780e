// mkmedia COMMAND ARGUMENTS...: the media builder. The disk commands work on
// a block device or an image file and print what the installer prints for
// the same step; the media commands make the boot media.
#include "tools/mkmedia/MediaCommand.h"

#include "base/FileDescriptor.h"
#include "base/System.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The media builders' usage lines are argparse's, in the media package
// (mkmedia COMMAND --help); only their summaries are listed here.
const MediaCommand commands[] = {
    {"partition", "DEVICE_OR_IMAGE [--uefi]", "write the system's partition table (with --uefi as under UEFI firmware)",
     partitionCommand},
    {"format", "DEVICE_OR_IMAGE [--label TEXT]", "write an empty ext2/ext3 file system", formatCommand},
    {"mbr", "--out FILE", "write the installer's boot program with an empty partition table", mbrCommand},
    {"kernel", nullptr, "fetch Debian's kernel into the media cache", builderCommand},
    {"initramfs", nullptr, "write the installer's initramfs", builderCommand},
    {"cd", nullptr, "write a bootable CD-ROM image with packages", builderCommand},
    {"hdd", nullptr, "write a bootable hard-disk image for the self installation", builderCommand},
    {"netboot", nullptr, "write the network boot folder that install-server --pxe serves", builderCommand},
    {"drivers", nullptr, "write the driver package of the network installation", builderCommand},
};

// The stream decides the exit code: help that was asked for goes to stdout and succeeds, while the
// same text on stderr reports a usage error.
int printAllUsage(FILE* out)
{
    fputs("usage: mkmedia COMMAND ARGUMENTS...   (mkmedia COMMAND --help for its details)\n\ncommands:\n", out);
    for (const MediaCommand& command : commands)
        fprintf(out, "  %-10s %s\n", command.name, command.summary);
    return out == stdout ? exitOk : exitUsage;
}

} // namespace

// Expects a name from the table, which holds for the argv[0] that main passes to a command. Any
// other name yields the first entry, so the returned reference is valid in every case.
const MediaCommand& commandNamed(const char* name)
{
    for (const MediaCommand& command : commands) {
        if (strcmp(command.name, name) == 0)
            return command;
    }
    return commands[0];
}

std::string usageText(const MediaCommand& command)
{
    return std::string("usage: mkmedia ") + command.name + " " + command.usage + "\n  " + command.summary + "\n";
}

bool checkWritableTarget(const char* path)
{
    // stat comes before the open so that a missing path or a wrong file type gets its own message,
    // and a directory or character device is never opened.
    struct stat st {};
    if (stat(path, &st) < 0) {
        fprintf(stderr, "mkmedia: %s: %s\n", path, strerror(errno));
        return false;
    }
    if (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode)) {
        fprintf(stderr, "mkmedia: %s: not a block device or an image file\n", path);
        return false;
    }
    // The open is only a test: without O_CREAT or O_TRUNC it neither creates the target nor
    // changes its content, and the descriptor is closed on return. The command opens the path
    // again for its own work.
    FileDescriptor target(sys::openFile(path, O_RDWR));
    if (!target) {
        fprintf(stderr, "mkmedia: %s: cannot open for writing: %s\n", path, strerror(errno));
        return false;
    }
    return true;
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return printAllUsage(stderr);
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "help") == 0)
        return printAllUsage(stdout);
    for (const MediaCommand& command : commands) {
        // Shifts the arguments so that the command's name becomes argv[0]: "mkmedia format
        // disk.img" arrives with argc 2 as "format", "disk.img". The commands rely on this when
        // they look up their usage line.
        if (strcmp(argv[1], command.name) == 0)
            return command.run(argc - 1, argv + 1);
    }
    fprintf(stderr, "mkmedia: unknown command %s\n", argv[1]);
    return printAllUsage(stderr);
}
