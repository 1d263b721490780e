// tpk list --target DIR [--json]
//
// Shows the package database of a system tree as the installer's package
// code loads it: name, version, enabled or disabled, whether by the user,
// the pending action and the number of recorded files.

#include "base/StandardStreams.h"
#include "packages/database/Repository.h"
#include "tools/common/CommandLine.h"
#include "tools/tpk/JsonWriter.h"
#include "tools/tpk/TargetNamespace.h"

#include <cstdio>
#include <string>

namespace {

const char usage[] =
    "usage: tpk list --target DIR [--json]   (as root)\n"
    "  --target DIR         the system tree whose package database to show\n"
    "  --json               as a JSON array\n";

// The none case leaves the switch for the final return, which also covers a value outside the
// enumeration. With no default label, compilers can warn when a new action is not handled.
const char* pendingText(PendingAction pending)
{
    switch (pending) {
    case PendingAction::uninstall:
        return "uninstall";
    case PendingAction::enable:
        return "enable";
    case PendingAction::disable:
        return "disable";
    case PendingAction::none:
        break;
    }
    return "none";
}

// Each record is one line of six fields parted by single blanks, so their order matters to
// anything that splits the lines.
void printText(const Repository& repository, OutputStream& out)
{
    for (const auto& record : repository.installed)
        out << record->name << " " << versionText(record->version) << " " << (record->disabled ? "disabled" : "enabled")
            << " " << (record->userForced ? "user" : "auto") << " " << pendingText(record->pending) << " "
            << record->files.size() << "\n";
}

// Takes the same parameters as printText because the caller picks one of the two in a single
// expression. Names and versions pass through jsonQuoted; the words of pendingText are plain and
// need no escaping.
void printJson(const Repository& repository, OutputStream& out)
{
    out << "[";
    // Empty before the first record and a comma from then on, so no comma trails the last one.
    const char* separator = "";
    for (const auto& record : repository.installed) {
        out << separator << "\n  {\"name\": " << jsonQuoted(record->name) << ", \"version\": "
            << jsonQuoted(versionText(record->version)) << ", \"disabled\": " << (record->disabled ? "true" : "false")
            << ", \"userForced\": " << (record->userForced ? "true" : "false") << ", \"pending\": \""
            << pendingText(record->pending) << "\", \"files\": " << record->files.size() << "}";
        separator = ",";
    }
    out << "\n]\n";
}

} // namespace

int runListCommand(int argc, char** argv)
{
    CommandArguments arguments;
    int code = exitOk;
    if (!parseCommandLine(argc, argv, {{"target", true}, {"json", false}}, usage, arguments, code))
        return code;
    const std::string* target = arguments.last("target");
    if (!target || !arguments.positional.empty())
        return usageError("list", "--target is required", usage);
    bool json = arguments.has("json");
    // Comes after the argument checks, so a wrong call gets its usage message without root.
    if (!requireRoot("list"))
        return exitFailed;
    // The callback does its work with the target tree in place. Any result other than exitOk,
    // whatever its number, is turned into exitFailed.
    return runInTarget(*target, [&] {
        Repository& repository = theRepository();
        loadRepository(repository, true, "i386");
        (json ? printJson : printText)(repository, standardOutput());
        // Pushes the buffered text out before the callback returns, while it is still in control
        // of the stream.
        standardOutput().flush();
        return exitOk;
    }) == exitOk ? exitOk : exitFailed;
}
