// tpk: makes and checks package files. Each command is a function of its
// own file; this table is the only place that lists them.

#include <cstdio>
#include <cstring>

// No header declares these, so a definition whose parameters differ from this list fails only at
// link time.
int runKeygenCommand(int argc, char** argv);
int runBuildCommand(int argc, char** argv);
int runBundleCommand(int argc, char** argv);
int runInspectCommand(int argc, char** argv);
int runVerifyCommand(int argc, char** argv);
int runInstallCommand(int argc, char** argv);
int runListCommand(int argc, char** argv);

namespace {

struct Command {
    const char* name;
    // Receives the command's own name as argv[0]; its result becomes the exit status of tpk.
    int (*run)(int argc, char** argv);
    const char* summary;
};

const Command commands[] = {
    {"keygen", runKeygenCommand, "make a signing key pair"},
    {"build", runBuildCommand, "make a signed package from a folder"},
    {"bundle", runBundleCommand, "make a bundle of signed packages"},
    {"inspect", runInspectCommand, "show a package file's parts, metadata, files and signatures"},
    {"verify", runVerifyCommand, "check the signatures of package files"},
    {"install", runInstallCommand, "install packages into a system tree (root)"},
    {"list", runListCommand, "show the package database of a system tree (root)"},
};

void printUsage(FILE* out)
{
    fprintf(out, "usage: tpk COMMAND [OPTIONS]   (tpk COMMAND --help for its options)\n\ncommands:\n");
    // Names are padded to 8 columns; one longer than that would push its summary out of line.
    for (const Command& command : commands)
        fprintf(out, "  %-8s %s\n", command.name, command.summary);
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the comparisons below, which read argv[1].
    if (argc < 2) {
        printUsage(stderr);
        return 2;
    }
    // Requested help goes to stdout with status 0, while usage errors go to stderr with status 2.
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "help") == 0) {
        printUsage(stdout);
        return 0;
    }
    // Drops the program name: "tpk build x" has argc 3, and runBuildCommand gets argc 2 with
    // "build", "x".
    for (const Command& command : commands) {
        if (strcmp(argv[1], command.name) == 0)
            return command.run(argc - 1, argv + 1);
    }
    fprintf(stderr, "tpk: unknown command '%s'\n", argv[1]);
    printUsage(stderr);
    return 2;
}
