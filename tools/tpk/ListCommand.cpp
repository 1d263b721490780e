// tpk list --target DIR [--json]
//
// Shows the package database of a system tree as the installer's package
// code loads it: name, version, enabled or disabled, whether by the user,
// the pending action and the number of recorded files.

#include "base/StandardStreams.h"
#include "packages/Repository.h"
#include "tools/tpk/TargetNamespace.h"

#include <cstdio>
#include <string>

namespace {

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

// Names come from the tree: anything but plain printable ASCII is escaped.
std::string jsonText(const std::string& text)
{
    std::string quoted = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += char(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            quoted += escape;
        } else {
            quoted += char(c);
        }
    }
    return quoted + "\"";
}

void printText(const Repository& repository, OutputStream& out)
{
    for (const auto& record : repository.installed)
        out << record->name << " " << versionText(record->version) << " " << (record->disabled ? "disabled" : "enabled")
            << " " << (record->userForced ? "user" : "auto") << " " << pendingText(record->pending) << " "
            << record->files.size() << "\n";
}

void printJson(const Repository& repository, OutputStream& out)
{
    out << "[";
    const char* separator = "";
    for (const auto& record : repository.installed) {
        out << separator << "\n  {\"name\": " << jsonText(record->name) << ", \"version\": "
            << jsonText(versionText(record->version)) << ", \"disabled\": " << (record->disabled ? "true" : "false")
            << ", \"userForced\": " << (record->userForced ? "true" : "false") << ", \"pending\": \""
            << pendingText(record->pending) << "\", \"files\": " << record->files.size() << "}";
        separator = ",";
    }
    out << "\n]\n";
}

} // namespace

int runListCommand(int argc, char** argv)
{
    std::string target;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--target" && i + 1 < argc) {
            target = argv[++i];
        } else if (word == "--json") {
            json = true;
        } else {
            target.clear();
            break;
        }
    }
    if (target.empty()) {
        fprintf(stderr, "usage: tpk list --target DIR [--json]\n");
        return 2;
    }
    if (!requireRoot("list"))
        return 1;
    return runInTarget(target, [&] {
        Repository& repository = theRepository();
        loadRepository(repository, true, "i386");
        (json ? printJson : printText)(repository, standardOutput());
        standardOutput().flush();
        return 0;
    }) == 0 ? 0 : 1;
}
