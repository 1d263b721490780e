// Finds a dnsmasq that another install-server started on one of our
// interfaces: by its command line (the configuration file in a boot folder
// of ours), its network namespace (the same as this process's) and the
// interfaces its configuration names.

#include "tools/install-server/NetworkBoot.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

constexpr std::string_view configurationWord = "--conf-file=/tmp/install-server-boot-";

std::string namespaceOf(const std::string& process)
{
    char link[128];
    ssize_t length = readlink((process + "/ns/net").c_str(), link, sizeof link - 1);
    return length > 0 ? std::string(link, size_t(length)) : "";
}

// The configuration file of a dnsmasq from a boot folder of ours, or "".
std::string ourConfiguration(const std::string& process)
{
    std::ifstream in(process + "/cmdline", std::ios::binary);
    std::string commandLine((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    for (size_t at = 0; at < commandLine.size();) {
        size_t end = commandLine.find('\0', at);
        words.push_back(commandLine.substr(at, end - at));
        at = end == std::string::npos ? commandLine.size() : end + 1;
    }
    if (words.empty() || !words[0].ends_with("dnsmasq"))
        return "";
    for (const std::string& word : words)
        if (word.starts_with(configurationWord))
            return word.substr(word.find('=') + 1);
    return "";
}

std::vector<std::string> servedInterfaces(const std::string& configuration)
{
    std::ifstream in(configuration);
    std::vector<std::string> interfaces;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("interface="))
            interfaces.push_back(line.substr(10));
    return interfaces;
}

} // namespace

bool noEarlierNetworkBoot(const std::vector<std::string>& interfaces)
{
    DIR* processes = opendir("/proc");
    if (!processes)
        return true;
    std::string ours = namespaceOf("/proc/self");
    bool none = true;
    while (dirent* entry = readdir(processes)) {
        std::string pid = entry->d_name;
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit))
            continue;
        std::string process = "/proc/" + pid;
        std::string configuration = ourConfiguration(process);
        if (configuration.empty() || namespaceOf(process) != ours)
            continue;
        for (const std::string& served : servedInterfaces(configuration)) {
            if (std::find(interfaces.begin(), interfaces.end(), served) == interfaces.end())
                continue;
            std::string folder = configuration.substr(0, configuration.rfind('/'));
            fprintf(stderr,
                    "install-server: --pxe: dnsmasq (pid %s) of another install-server still serves %s from %s: "
                    "end it (kill %s) and remove that folder first\n",
                    pid.c_str(), served.c_str(), folder.c_str(), pid.c_str());
            none = false;
        }
    }
    closedir(processes);
    return none;
}
