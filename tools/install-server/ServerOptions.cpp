/*
 * Turns the command line and the configuration files into one ServerOptions, or into a printed
 * list of what is wrong with them. Both sources share one table of option names and end in
 * Reader::apply, which sets a field or adds to a list. Configuration files are read first, nested
 * ones at the line that names them, then the command line's options, then its plain file
 * arguments. Problems are gathered without ending the reading, and checks on the finished options
 * wait until everything has been applied.
 */
#include "tools/install-server/ServerOptions.h"

#include "network/Messages.h"
#include "tools/common/CommandLine.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

constexpr unsigned long maxExitAfter = 100000;
constexpr unsigned long maxWorkers = 64;
// A week, 604800 seconds. In microseconds that is 604800000000, too much for 32 bits, so apply
// widens the count before it multiplies.
constexpr unsigned long maxQuietAfterSeconds = 7 * 24 * 3600;
// Four files may be open inside one another; a fifth is refused. This is what ends a file that
// names itself, directly or through another.
constexpr int maxConfigDepth = 4;
constexpr const char* defaultStatusAddress = "127.0.0.1";

const char usage[] =
    "usage: install-server --interface IF [--interface IF...] [OPTIONS] [FILE...]\n"
    "  FILE...             packages (.tpk) and configuration scripts (.scr), sent in this order\n"
    "  --interface IF      serve on this interface (repeatable)\n"
    "  --drivers DIR       driver packages, one per kernel release, named RELEASE.tpk\n"
    "  --keep              offer to keep the configuration already on the disk\n"
    "  --offer TEXT        the offer's text line (at most 512 characters)\n"
    "  --client MAC|LABEL  serve only these routers (repeatable; default: all)\n"
    "  --router 'MAC|LABEL FILE...'  files this router gets after the common ones (repeatable)\n"
    "  --exit-after N      stop once N routers have finished\n"
    "  --receipts DIR      write a receipt for each router that ends into DIR\n"
    "  --status [ADDR:]PORT  serve a status page there (ADDR 127.0.0.1 when only a port is given)\n"
    "  --user NAME         run as this user once the sockets are open (default nobody)\n"
    "  --quiet-after S     an unfinished router silent for S seconds has gone quiet (default 1800)\n"
    "  --pubkey FILE       check packages with this public key instead of the build's\n"
    "  --plain             plain log lines even on a terminal\n"
    "  --workers N         share the routers among N processes (large racks; plain log lines)\n"
    "  --pxe               also boot blank machines from the network (runs dnsmasq; needs the two below)\n"
    "  --pxe-kernel FILE   the network medium's kernel\n"
    "  --pxe-initrd FILE   its initramfs (mkmedia initramfs --type net)\n"
    "  --pxe-append TEXT   its kernel command line (default: quiet panic=-1)\n"
    "  --config FILE       read options from FILE, one per line without the dashes\n";

// Every option, on the command line as --NAME and in a configuration file
// as NAME at the start of a line.
const OptionRule optionRules[] = {
    {"interface", true}, {"drivers", true},    {"file", true},        {"router", true},      {"keep", false},
    {"offer", true},     {"client", true},     {"exit-after", true},  {"receipts", true},    {"status", true},
    {"user", true},      {"quiet-after", true}, {"pubkey", true},     {"plain", false},      {"workers", true},
    {"pxe", false},      {"pxe-kernel", true}, {"pxe-initrd", true},  {"pxe-append", true},  {"config", true},
};

// Takes 1 to most in plain decimal digits. strtoul alone would skip blanks and accept a sign,
// turning "-1" into a huge number, hence the look at the first character. "12x" fails because end
// stops at the x, and a number too large for strtoul comes back as the largest unsigned long,
// above the limits used here. count keeps its old value on failure.
bool parseCount(const std::string& text, unsigned long most, unsigned& count)
{
    char* end = nullptr;
    unsigned long value = strtoul(text.c_str(), &end, 10);
    if (text.empty() || !isdigit(uint8_t(text[0])) || *end || value == 0 || value > most)
        return false;
    count = unsigned(value);
    return true;
}

// "[ADDR:]PORT", ADDR an IPv4 address.
bool parseStatus(const std::string& text, std::string& address, uint16_t& port)
{
    size_t colon = text.rfind(':');
    address = colon == std::string::npos ? defaultStatusAddress : text.substr(0, colon);
    unsigned number = 0;
    in_addr parsed{};
    if (!parseCount(colon == std::string::npos ? text : text.substr(colon + 1), 65535, number) ||
        inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        return false;
    port = uint16_t(number);
    return true;
}

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> found;
    size_t at = 0;
    while ((at = text.find_first_not_of(" \t", at)) != std::string::npos) {
        // After the last word end is npos: substr stops at the text's end, and the next search,
        // starting from npos, finds nothing and ends the loop.
        size_t end = text.find_first_of(" \t", at);
        found.push_back(text.substr(at, end - at));
        at = end;
    }
    return found;
}

// A configuration line without its comment and the blanks around what is left.
std::string withoutComment(const std::string& line)
{
    // A # inside a word is kept: "offer Lab#3 # spare" is cut at the second one and gives "offer
    // Lab#3".
    size_t end = line.size();
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            end = i;
            break;
        }
    size_t first = line.find_first_not_of(" \t\r");
    // With a # in the first column end is 0, and end - 1 would wrap round to the largest size_t.
    // Such a line comes out empty below, because first is not before end. The \r in the set takes
    // off what CRLF line endings leave behind.
    size_t last = line.find_last_not_of(" \t\r", end == 0 ? 0 : end - 1);
    if (first == std::string::npos || first >= end || last == std::string::npos || last < first)
        return "";
    return line.substr(first, last - first + 1);
}

struct Reader {
    ServerOptions& options;
    std::vector<std::string> problems;
    std::string where;  // "FILE:LINE: " while a configuration file is read
    int depth = 0;

    void problem(const std::string& text) { problems.push_back(where + text); }

    // One option with its value (empty for a flag); base is the folder that
    // relative paths of a configuration file start from.
    void apply(const std::string& name, const std::string& value, const std::string& base)
    {
        // In /etc/install/site.conf the line "file a.tpk" means /etc/install/a.tpk. The command
        // line passes an empty base, which leaves its paths relative to the working directory.
        auto path = [&](const std::string& text) { return text.empty() || text[0] == '/' || base.empty() ? text : base + "/" + text; };
        unsigned count = 0;
        // A name without a branch is passed over silently, so a new entry in optionRules needs one
        // here too. Lists grow with each use of their option; single values keep the last one
        // applied.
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
        else if (name == "router")
            addRouter(value, path);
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
        else if (name == "receipts")
            options.receiptDirectory = path(value);
        else if (name == "user")
            options.user = value;
        else if (name == "client")
            addClient(value);
        else if (name == "status") {
            if (!parseStatus(value, options.statusAddress, options.statusPort))
                problem("--status needs [ADDR:]PORT, such as 8080 or 0.0.0.0:8080, not '" + value + "'");
        } else if (name == "exit-after") {
            if (!parseCount(value, maxExitAfter, options.exitAfter))
                problem("--exit-after needs a count of routers, not '" + value + "'");
        } else if (name == "workers") {
            if (!parseCount(value, maxWorkers, options.workers))
                problem("--workers needs a count of 1 to " + std::to_string(maxWorkers) + ", not '" + value + "'");
        } else if (name == "quiet-after") {
            if (parseCount(value, maxQuietAfterSeconds, count))
                options.quietAfterMicros = int64_t(count) * 1000000;
            else
                problem("--quiet-after needs a number of seconds, not '" + value + "'");
        } else if (name == "config")
            readFile(path(value));
    }

    void addClient(const std::string& text)
    {
        // There is no error case: text that parseMac refuses is taken as a machine label.
        MacAddress mac;
        if (parseMac(text, mac))
            options.clients.macs.push_back(mac);
        else
            options.clients.labels.push_back(text);
    }

    // A template because path is a lambda of apply, whose type has no name to write here.
    template <typename Path>
    void addRouter(const std::string& value, Path path)
    {
        std::vector<std::string> parts = words(value);
        if (parts.size() < 2) {
            problem("router needs a hardware address or label and at least one file");
            return;
        }
        // where ends in ": ", so "site.conf:12: " loses two characters and the origin reads
        // "site.conf:12".
        RouterOption router{parts[0], {}, where.empty() ? "--router " + parts[0] : where.substr(0, where.size() - 2)};
        for (size_t i = 1; i < parts.size(); ++i)
            router.files.push_back(path(parts[i]));
        options.routers.push_back(router);
    }

    void readFile(const std::string& file)
    {
        if (depth >= maxConfigDepth) {
            problem("configuration files include each other: " + file);
            return;
        }
        std::ifstream in(file);
        if (!in) {
            problem("cannot read the configuration file " + file);
            return;
        }
        ++depth;
        // Kept so that where can be put back: otherwise problems of the command line, which is
        // applied later, would carry the last file's name and line.
        std::string outer = where;
        std::string base = file.find('/') == std::string::npos ? "." : file.substr(0, file.rfind('/'));
        std::string line;
        // Blank and comment lines are counted too, so the number matches what an editor shows.
        for (unsigned number = 1; std::getline(in, line); ++number) {
            where = file + ":" + std::to_string(number) + ": ";
            std::string text = withoutComment(line);
            if (text.empty())
                continue;
            // Only the first gap divides name from value: "offer  Rack 4 ready" gives "offer" and
            // "Rack 4 ready", with no quotes needed. text has no blanks at its end, so something
            // follows the gap and the second search cannot fail.
            size_t gap = text.find_first_of(" \t");
            std::string name = text.substr(0, gap);
            std::string value = gap == std::string::npos ? "" : text.substr(text.find_first_not_of(" \t", gap));
            const OptionRule* rule = findOptionRule(optionRules, name);
            if (!rule)
                problem("unknown option '" + name + "'");
            else if (rule->takesValue && value.empty())
                problem(name + " needs a value");
            else if (!rule->takesValue && !value.empty())
                problem(name + " takes no value");
            else
                apply(name, value, base);
        }
        where = outer;
        --depth;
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
    // With labels listed, an unlisted address may belong to a router whose label is listed, and
    // the request cannot tell. One address plus one label therefore already lets every router
    // fetch drivers.
    return macs.empty() || !labels.empty() || std::find(macs.begin(), macs.end(), mac) != macs.end();
}

// Seventeen characters are six pairs and five separators. Pair i starts at 3 * i with its
// separator just before: for i = 2 the digits are at 6 and 7, the separator at 5. Colons and
// dashes may be mixed. On failure mac may already hold the first bytes, so use it only after true.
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
        // strtoul would accept a blank or a sign as the first character, as in " 1" or "+5"; a bad
        // second character shows in end.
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
    Reader reader{options, {}};
    // A configuration file first, so that the command line's own options
    // come after its lines: they add to its lists and replace its values.
    for (const std::string& file : arguments.all("config"))
        reader.readFile(file);
    // Applied grouped by option name, not in the order typed across different options.
    for (const auto& [name, values] : arguments.values)
        for (const std::string& value : values)
            if (name != "config")
                reader.apply(name, value, "");
    // These come after the files of the configuration and of --file, and the order of this list is
    // the order of sending.
    for (const std::string& file : arguments.positional)
        options.files.push_back(file);
    // Checked only now, since either source may supply what is needed: the kernel may come from a
    // configuration file and --pxe from the command line.
    if (options.interfaces.empty())
        reader.problem("at least one --interface is needed");
    if (options.networkBoot && (options.boot.kernel.empty() || options.boot.initrd.empty()))
        reader.problem("--pxe needs --pxe-kernel and --pxe-initrd");
    if (options.offerText.size() > maxOfferText || options.offerText.find('\n') != std::string::npos)
        reader.problem("the offer's text is one line of at most " + std::to_string(maxOfferText) + " characters");
    if (options.user.empty())
        reader.problem("--user needs a user name");
    if (reader.problems.empty())
        return true;
    for (const std::string& problem : reader.problems)
        fprintf(stderr, "%s: %s\n", commandLineTool, problem.c_str());
    fprintf(stderr, "%s --help lists the options\n", commandLineTool);
    exitCode = exitUsage;
    return false;
}
