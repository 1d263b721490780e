// tpk install --target DIR [--keep-names FILE] PKG.tpk...
//
// Installs packages into a system tree on this host with the installer's own
// package-installing child: each package file is checked against the build's
// key, put into the order the installer would use, and fed through a pipe to
// a child that sees DIR as "/flash". The keep-names file gives the kept
// choices of an old installation: one package name per line, followed by the
// word "disabled" when the user had disabled it.

#include "base/DescriptorStream.h"
#include "base/FileDescriptor.h"
#include "base/FileStream.h"
#include "flows/FeedInstallChild.h"
#include "packages/OrderSelection.h"
#include "packages/PackageFileReader.h"
#include "tools/tpk/CommandLine.h"
#include "tools/tpk/TargetNamespace.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

namespace {

const char usage[] =
    "usage: tpk install --target DIR [--keep-names FILE] PKG.tpk...   (as root)\n"
    "  --target DIR         the system tree to install into, seen by the installer as /flash\n"
    "  --keep-names FILE    kept choices: one package name per line, \"NAME disabled\" when disabled\n";

bool readKeepNames(const std::string& path, NameSet& nameSet)
{
    InputFile file;
    if (!file.open(path.c_str())) {
        fprintf(stderr, "tpk install: cannot open %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    for (;;) {
        std::string line;
        file.readLine(line);
        std::string name;
        std::string state;
        size_t blank = line.find(' ');
        name = line.substr(0, blank);
        if (blank != std::string::npos)
            state = line.substr(blank + 1);
        if (!name.empty())
            nameSet[name] = state == "disabled";
        if (file.fail())
            return true;
    }
}

// One package of the install order with its file, opened before the host's
// tree goes out of sight.
struct OrderedPackage {
    const PackageEntry* entry;
    FileDescriptor file;
};

// Feeds one package file to a fresh child, as the installation flows do.
bool feedPackage(const PackageEntry& entry, const FileDescriptor& file, const NameSet& nameSet)
{
    DescriptorSource source(file.get());
    std::string readFailed = "tpk install: cannot read " + entry.path;
    std::string writeFailed = "tpk install: the installing child stopped reading " + entry.path;
    return feedInstallChild(source, nameSet,
        {stderr, "tpk install: couldn't start install", readFailed.c_str(), writeFailed.c_str()});
}

} // namespace

int runInstallCommand(int argc, char** argv)
{
    CommandArguments arguments;
    int code = exitOk;
    if (!parseCommandLine(argc, argv, {{"target", true}, {"keep-names", true}}, usage, arguments, code))
        return code;
    const std::string* target = arguments.last("target");
    if (!target || arguments.positional.empty())
        return usageError("install", "--target and at least one package are required", usage);
    if (!requireRoot("install"))
        return exitFailed;
    NameSet nameSet;
    if (const std::string* keepNames = arguments.last("keep-names"); keepNames && !readKeepNames(*keepNames, nameSet))
        return exitFailed;

    PackageList medium;
    for (const auto& path : arguments.positional) {
        auto entry = std::make_unique<PackageEntry>();
        if (!readPackageFile(*entry, path)) {
            fprintf(stderr, "tpk install: %s is not a readable package file\n", path.c_str());
            return exitFailed;
        }
        entry->selected = true;
        medium.push_back(std::move(entry));
    }
    std::vector<PackageEntry*> order;
    planInstallOrder(medium, order);
    std::vector<OrderedPackage> packages;
    for (const PackageEntry* entry : order) {
        FileDescriptor file = FileDescriptor::open(entry->path.c_str(), O_RDONLY);
        if (!file) {
            fprintf(stderr, "tpk install: cannot open %s: %s\n", entry->path.c_str(), strerror(errno));
            return 1;
        }
        packages.push_back({entry, std::move(file)});
    }

    return runInTarget(*target, [&] {
        // A child that ends early must show up as a failed write, not kill us.
        signal(SIGPIPE, SIG_IGN);
        bool allFed = true;
        for (const auto& package : packages)
            allFed = feedPackage(*package.entry, package.file, nameSet) && allFed;
        return allFed ? exitOk : exitFailed;
    }) == exitOk ? exitOk : exitFailed;
}
