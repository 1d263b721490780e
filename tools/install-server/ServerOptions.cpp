#include "tools/install-server/ServerOptions.h"

#include "network/Messages.h"
#include "tools/common/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

constexpr unsigned long maxExitAfter = 100000;
constexpr unsigned long maxWorkers = 64;

const char usage[] =
    "usage: install-server --interface IF [--interface IF...] [OPTIONS] [FILE...]\n"
    "  FILE...            packages (.tpk) and configuration scripts (.scr), sent in this order\n"
    "  --interface IF     serve on this interface (repeatable)\n"
    "  --drivers DIR      driver packages, one per kernel release, named RELEASE.tpk\n"
    "  --keep             offer to keep the configuration already on the disk\n"
    "  --offer TEXT       the offer's text line (at most 512 characters)\n"
    "  --client MAC|LABEL serve only these clients (repeatable; default: all)\n"
    "  --exit-after N     stop once N clients have finished\n"
    "  --pubkey FILE      check packages with this public key instead of the build's\n"
    "  --plain            plain log lines even on a terminal\n"
    "  --workers N        share the clients among N processes (large racks; plain log lines)\n"
    "  --pxe              also boot blank machines from the network (runs dnsmasq; needs the two below)\n"
    "  --pxe-kernel FILE  the network medium's kernel\n"
    "  --pxe-initrd FILE  its initramfs (mkmedia initramfs --type net)\n"
    "  --pxe-append TEXT  its kernel command line (default: quiet panic=-1)\n"
    "  --config FILE      read options from FILE, one per line without the dashes\n";

// Every option, on the command line as --NAME and in a configuration file
// as NAME at the start of a line.
const OptionRule optionRules[] = {
    {"interface", true}, {"drivers", true},    {"file", true},       {"keep", false},       {"offer", true},
    {"client", true},    {"exit-after", true}, {"pubkey", true},     {"plain", false},      {"workers", true},
    {"pxe", false},      {"pxe-kernel", true}, {"pxe-initrd", true}, {"pxe-append", true},  {"config", true},
};

bool problem(const std::string& text, int& exitCode)
{
    exitCode = usageError("", text, usage);
    return false;
}

bool parseCount(const std::string& text, unsigned long most, unsigned& count)
{
    char* end = nullptr;
    unsigned long value = strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end || value == 0 || value > most)
        return false;
    count = unsigned(value);
    return true;
}

struct Reader {
    ServerOptions& options;
    int& exitCode;
    int depth = 0;

    // One option with its value (empty for a flag); base is the folder that
    // relative paths of a configuration file start from.
    bool apply(const std::string& name, const std::string& value, const std::string& base)
    {
        auto path = [&](const std::string& text) { return text.empty() || text[0] == '/' || base.empty() ? text : base + "/" + text; };
        if (name == "keep")
            options.keep = true;
        else if (name == "plain")
            options.plainLog = true;
        else if (name == "pxe")
            options.networkBoot = true;
        else if (name == "interface")
            options.interfaces.push_back(value);
        else if (name == "drivers")
            options.driverDirectory = path(value);
        else if (name == "file")
            options.files.push_back(path(value));
        else if (name == "pxe-kernel")
            options.boot.kernel = path(value);
        else if (name == "pxe-initrd")
            options.boot.initrd = path(value);
        else if (name == "pxe-append")
            options.boot.append = value;
        else if (name == "offer")
            options.offerText = value;
        else if (name == "pubkey")
            options.publicKey = path(value);
        else if (name == "client")
            addClient(value);
        else if (name == "exit-after") {
            if (!parseCount(value, maxExitAfter, options.exitAfter))
                return problem("--exit-after needs a count of clients", exitCode);
        } else if (name == "workers") {
            if (!parseCount(value, maxWorkers, options.workers))
                return problem("--workers needs a count of 1 to " + std::to_string(maxWorkers), exitCode);
        } else if (name == "config")
            return readFile(path(value));
        return true;
    }

    void addClient(const std::string& text)
    {
        MacAddress mac;
        if (parseMac(text, mac))
            options.clients.macs.push_back(mac);
        else
            options.clients.labels.push_back(text);
    }

    bool readFile(const std::string& file)
    {
        if (++depth > 4)
            return problem("configuration files include each other: " + file, exitCode);
        std::ifstream in(file);
        if (!in)
            return problem("cannot read the configuration file " + file, exitCode);
        std::string base = file.find('/') == std::string::npos ? "." : file.substr(0, file.rfind('/'));
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            size_t gap = line.find(' ');
            std::string name = line.substr(0, gap);
            std::string value = gap == std::string::npos ? "" : line.substr(line.find_first_not_of(' ', gap));
            const OptionRule* rule = findOptionRule(optionRules, name);
            if (!rule)
                return problem("unknown option --" + name, exitCode);
            if (rule->takesValue && gap == std::string::npos)
                return problem("--" + name + " needs a value", exitCode);
            if (!apply(name, value, base))
                return false;
        }
        --depth;
        return true;
    }
};

} // namespace

bool ClientFilter::mayInstall(const MacAddress& mac, const std::string& label) const
{
    if (macs.empty() && labels.empty())
        return true;
    return std::find(macs.begin(), macs.end(), mac) != macs.end() || std::find(labels.begin(), labels.end(), label) != labels.end();
}

bool ClientFilter::mayFetchDrivers(const MacAddress& mac) const
{
    return macs.empty() || !labels.empty() || std::find(macs.begin(), macs.end(), mac) != macs.end();
}

bool parseMac(const std::string& text, MacAddress& mac)
{
    if (text.size() != 17)
        return false;
    for (size_t i = 0; i < 6; ++i) {
        if (i > 0 && text[3 * i - 1] != ':' && text[3 * i - 1] != '-')
            return false;
        char digits[3] = {text[3 * i], text[3 * i + 1], 0};
        char* end = nullptr;
        unsigned long value = strtoul(digits, &end, 16);
        if (*end || !isxdigit(uint8_t(digits[0])))
            return false;
        mac[i] = uint8_t(value);
    }
    return true;
}

bool parseServerOptions(int argc, char** argv, ServerOptions& options, int& exitCode)
{
    CommandArguments arguments;
    if (!parseCommandLine(argc, argv, optionRules, usage, arguments, exitCode))
        return false;
    Reader reader{options, exitCode};
    // A configuration file first, so that the command line's own options
    // come after its lines: they add to its lists and replace its values.
    for (const std::string& file : arguments.all("config"))
        if (!reader.readFile(file))
            return false;
    for (const auto& [name, values] : arguments.values)
        for (const std::string& value : values)
            if (name != "config" && !reader.apply(name, value, ""))
                return false;
    for (const std::string& file : arguments.positional)
        options.files.push_back(file);
    if (options.interfaces.empty())
        return problem("at least one --interface is needed", exitCode);
    if (options.networkBoot && (options.boot.kernel.empty() || options.boot.initrd.empty()))
        return problem("--pxe needs --pxe-kernel and --pxe-initrd", exitCode);
    if (options.offerText.size() > maxOfferText || options.offerText.find('\n') != std::string::npos)
        return problem("the offer's text is one line of at most " + std::to_string(maxOfferText) + " characters", exitCode);
    return true;
}
