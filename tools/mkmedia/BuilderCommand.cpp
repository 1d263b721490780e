// The media builders: mkmedia kernel, initramfs, cd, hdd, netboot and
// drivers. Their logic has one home, the Python media package (media/), so
// the user command, install-server, the tests and the demo make media the
// same way; this hands the command line over to it (python3 -m media, through
// the project's Python launcher), telling it where this build keeps mkmedia
// itself, the installer and the package tool.
#include "tools/mkmedia/MediaCommand.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

int builderCommand(int argc, char** argv)
{
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        self[length] = '\0';
        setenv("MKMEDIA", self, 1);
    }
    setenv("MKMEDIA_INSTALLER", MKMEDIA_INSTALLER, 0);
    setenv("MKMEDIA_TPK", MKMEDIA_TPK, 0);
    std::vector<char*> arguments;
    arguments.push_back(const_cast<char*>(MKMEDIA_LAUNCHER));
    arguments.push_back(const_cast<char*>("media"));
    for (int i = 0; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    execv(MKMEDIA_LAUNCHER, arguments.data());
    fprintf(stderr, "mkmedia: cannot start %s: %s\n", MKMEDIA_LAUNCHER, strerror(errno));
    return exitFailed;
}
