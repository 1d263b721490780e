// renaming-server: install-server offering some of its files under names no
// file system gives them (a NUL or another control byte inside), so that a
// test can play a hostile server with the real server's own exchange.
//
//   renaming-server --rename N=NAME... INSTALL-SERVER-OPTIONS...
//
// N counts the listed files from 0; NAME takes the escapes \0, \xHH and \\.

#include "tools/install-server/PackageCheck.h"
#include "tools/install-server/ServedFiles.h"
#include "tools/install-server/ServerOptions.h"
#include "tools/install-server/ServerRun.h"
#include "network/Messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

std::string unescape(const char* text)
{
    std::string bytes;
    for (const char* c = text; *c; ++c) {
        if (*c != '\\' || !c[1]) {
            bytes += *c;
        } else if (c[1] == '0') {
            bytes += '\0';
            ++c;
        } else if (c[1] == 'x' && c[2] && c[3]) {
            bytes += char(strtol(std::string(c + 2, 2).c_str(), nullptr, 16));
            c += 3;
        } else {
            bytes += c[1];
            ++c;
        }
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<size_t, std::string> names;
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const char* equals = i + 1 < argc && strcmp(argv[i], "--rename") == 0 ? strchr(argv[i + 1], '=') : nullptr;
        if (!equals) {
            rest.push_back(argv[i]);
            continue;
        }
        names[strtoul(argv[i + 1], nullptr, 10)] = unescape(equals + 1);
        ++i;
    }
    ServerOptions options;
    int exitCode = 0;
    if (!parseServerOptions(int(rest.size()), rest.data(), options, exitCode))
        return exitCode;
    ServedContent content;
    if (!loadCheckedContent(options, content))
        return 1;
    for (const auto& [index, name] : names) {
        if (index >= content.files.size()) {
            fprintf(stderr, "renaming-server: no file %zu to rename\n", index);
            return 2;
        }
        content.files[index].name = name;
        content.files[index].script = isConfigurationScriptName(name);
    }
    content.arrangeLists();
    ServerRun run;
    if (!prepareServerRun(options, run))
        return 1;
    return runServer(options, content, run);
}
