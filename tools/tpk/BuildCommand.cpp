// tpk build: makes one signed package from a folder. Every regular file
// under the folder becomes a file entry with its mode; the metadata comes
// from the options; the signature part comes last. A large tree takes
// seconds, so a terminal sees how far it has got, and every build that
// succeeds ends with one line: the files, their bytes, the package's size.

#include "tools/common/CommandLine.h"
#include "tools/tpk/FilesPart.h"
#include "tools/tpk/KeyChoice.h"
#include "tools/tpk/Manifest.h"
#include "tools/tpk/MetadataOptions.h"
#include "tools/tpk/MetadataParts.h"

#include <cstdio>
#include <unistd.h>

namespace {

const char usage[] =
    "usage: tpk build [--key KEY] --out FILE.tpk --name NAME --version VERSION [options] DIR\n"
    "  --key KEY            private key to sign with (default: this build's development key)\n"
    "  --out FILE.tpk       the package to write\n"
    "  --name NAME          package name, 1 to 16 bytes\n"
    "  --version VERSION    6.40.5, 6.40, 6.41beta3, 6.41rc1, 6.41alpha ...\n"
    "  --arch ARCH          architecture (default i386)\n"
    "  --description TEXT   one line shown by the package menu\n"
    "  --depends REF        NAME, NAME>=MIN, NAME<=MAX or NAME>=MIN<=MAX (repeatable)\n"
    "  --conflicts REF      the same (repeatable)\n"
    "  --provides REF[@FLAGS]  the same with optional signed flags (repeatable)\n"
    "  --boot               a boot package\n"
    "  --no-meta            keep no metadata files in the package database\n"
    "  --payload FILE       carry FILE as the payload part\n"
    "  --manifest FILE      take these options from FILE, one \"OPTION VALUE\" a line (the command line adds to it)\n";

// True marks an option that takes a value. The command line and the manifest are both read against
// this list, so an option added here is known to both.
const std::initializer_list<OptionRule> options = {
    {"key", true}, {"out", true}, {"name", true}, {"version", true}, {"arch", true}, {"description", true},
    {"depends", true}, {"conflicts", true}, {"provides", true}, {"boot", false}, {"no-meta", false}, {"payload", true},
    {"manifest", true}};

} // namespace

int runBuildCommand(int argc, char** argv)
{
    CommandArguments arguments;
    int code;
    if (!parseCommandLine(argc, argv, options, usage, arguments, code))
        return code;
    if (const std::string* manifest = arguments.last("manifest")) {
        if (!readManifest(*manifest, options, arguments))
            return exitUsage;
    }
    const std::string* out = arguments.last("out");
    if (!out || arguments.positional.size() != 1)
        return usageError("build", "--out and one folder are required", usage);

    PackageInfo info;
    if (!takeMetadataOptions(arguments, "build", usage, info))
        return exitUsage;
    std::string payload;
    if (const std::string* payloadFile = arguments.last("payload")) {
        if (!readWholeFile(*payloadFile, payload))
            return exitFailed;
        info.hasPayload = true;
    }
    SigningKey key;
    if (!chooseSigningKey(arguments.last("key"), key))
        return exitFailed;

    BuildProgress progress(*out, isatty(STDOUT_FILENO));
    PackageWriter writer;
    writer.beforeReport([&progress] { progress.breakLine(); });
    if (!writer.open(*out) || !writeMetadataParts(writer, info, payload)
        || !writeFilesPart(writer, arguments.positional[0], progress) || !writer.sign(key) || !writer.finish())
        return exitFailed;
    progress.finish(writer.size());
    return exitOk;
}
