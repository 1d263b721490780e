// tpk install --target DIR [--keep-names FILE] PKG.tpk...
//
// Installs packages into a system tree on this host with the installer's own
// package-installing child: each package file is checked against the build's
// key, put into the order the installer would use, and fed through a pipe to
// a child that sees DIR as "/flash". The keep-names file gives the kept
// choices of an old installation: one package name per line, followed by the
// word "disabled" when the user had disabled it. Exits 1 when any package
// was not installed (refused, broken, or its child failed or was killed),
// the last line naming them all.

#include "base/FileDescriptor.h"
#include "base/FileStream.h"
#include "base/SmallBufferStream.h"
#include "flows/FeedInstallChild.h"
#include "packages/format/PackageFileReader.h"
#include "packages/plan/OrderSelection.h"
#include "packages/signature/PackagePublicKey.h"
#include "packages/signature/PackageScan.h"
#include "tools/common/CommandLine.h"
#include "tools/tpk/KeepNames.h"
#include "tools/tpk/TargetNamespace.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

const char usage[] =
    "usage: tpk install --target DIR [--keep-names FILE] PKG.tpk...   (as root)\n"
    "  --target DIR         the system tree to install into, seen by the installer as /flash\n"
    "  --keep-names FILE    kept choices: one package name per line, \"NAME disabled\" when disabled\n";

// One package of the install order with its file, opened before the host's
// tree goes out of sight.
struct OrderedPackage {
    const PackageEntry* entry;
    FileDescriptor file;
};

// Says why the installer's reader refused a file: the system's reason when
// it does not open, else what tpk verify would find wrong with it.
void reportUnreadable(const std::string& path)
{
    ScannedPackageFile scan;
    scanPackageFile(path, packagePublicKey, scan);
    if (!scan.opened) {
        fprintf(stderr, "tpk install: cannot open %s: %s\n", path.c_str(), scan.openError.c_str());
        return;
    }
    std::string problem = signatureProblem(scan);
    fprintf(stderr, "tpk install: %s is not a readable package file: %s\n", path.c_str(),
            problem.empty() ? "its package headers cannot be read" : problem.c_str());
}

// Feeds one package file to a fresh child, as the installation flows do;
// true when the child took it all and says the package is installed.
bool feedPackage(const PackageEntry& entry, const FileDescriptor& file, const NameSet& nameSet)
{
    SmallBufferSource source(file.get());
    std::string readFailed = "tpk install: cannot read " + entry.path;
    std::string writeFailed = "tpk install: the installing child stopped reading " + entry.path;
    return feedInstallChild(source, nameSet,
        {stderr, "tpk install: couldn't start install", readFailed.c_str(), writeFailed.c_str()}).installed();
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
        // The installing child reads every byte and checks the signature.
        if (!readPackageFile(*entry, path, false)) {
            reportUnreadable(path);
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
        std::string missing;
        auto notInstalled = [&](const PackageEntry& entry) { missing += (missing.empty() ? "" : ", ") + entry.fullName(); };
        for (const auto& package : packages)
            if (!feedPackage(*package.entry, package.file, nameSet))
                notInstalled(*package.entry);
        // What the install order leaves out is not installed either.
        for (const auto& entry : medium)
            if (std::find(order.begin(), order.end(), entry.get()) == order.end())
                notInstalled(*entry);
        if (missing.empty())
            return exitOk;
        fprintf(stderr, "tpk install: not installed: %s\n", missing.c_str());
        return exitFailed;
    }) == exitOk ? exitOk : exitFailed;
}
