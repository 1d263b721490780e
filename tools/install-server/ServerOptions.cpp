/*
 * Turns the command line and nested configuration files into one ServerOptions. Both sources end
 * in Reader::apply, which maps option names to fields. Options take effect in the order met: a
 * later single value replaces an earlier one, while interfaces, files and clients add up.
 * Requirements that join several options are checked after the last word, when the configuration
 * files have been read too. The client filter's decisions and the address parser stand here as
 * well.
 */
#include "tools/install-server/ServerOptions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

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

// Returns false so that a caller can report and fail in one statement; exit code 2 tells a usage
// error from --help, which sets 0.
bool problem(const std::string& text, int& exitCode)
{
    fprintf(stderr, "install-server: %s\n%s", text.c_str(), usage);
    exitCode = 2;
    return false;
}

struct Reader {
    ServerOptions& options;
    int& exitCode;
    int depth = 0;

    // One option with its value (empty when it takes none); base is the
    // folder that relative paths of a configuration file start from.
    bool apply(const std::string& name, const std::string* value, const std::string& base)
    {
        // With base /etc/lab, a.tpk becomes /etc/lab/a.tpk. Absolute paths stay as they are, and
        // so do paths from the command line, whose base is empty.
        auto path = [&](const std::string& text) { return text.empty() || text[0] == '/' || base.empty() ? text : base + "/" + text; };
        auto needsValue = [&] { return value ? true : problem("--" + name + " needs a value", exitCode); };
        // Options without a value are matched before needsValue, which would refuse them. A new
        // one must also be named in parseServerOptions, or there it would swallow the next word.
        if (name == "keep")
            options.keep = true;
        else if (name == "plain")
            options.plainLog = true;
        else if (name == "pxe")
            options.networkBoot = true;
        else if (!needsValue())
            return false;
        else if (name == "interface")
            options.interfaces.push_back(*value);
        else if (name == "drivers")
            options.driverDirectory = path(*value);
        else if (name == "file")
            options.files.push_back(path(*value));
        else if (name == "pxe-kernel")
            options.boot.kernel = path(*value);
        else if (name == "pxe-initrd")
            options.boot.initrd = path(*value);
        else if (name == "pxe-append")
            options.boot.append = *value;
        else if (name == "offer")
            options.offerText = *value;
        else if (name == "pubkey")
            options.publicKey = path(*value);
        else if (name == "client")
            addClient(*value);
        else if (name == "exit-after") {
            char* end = nullptr;
            unsigned long count = strtoul(value->c_str(), &end, 10);
            // The end check refuses 12x; a minus sign wraps to a huge count and fails the upper
            // limit.
            if (value->empty() || *end || count == 0 || count > 100000)
                return problem("--exit-after needs a count of clients", exitCode);
            options.exitAfter = unsigned(count);
        } else if (name == "workers") {
            char* end = nullptr;
            unsigned long count = strtoul(value->c_str(), &end, 10);
            if (value->empty() || *end || count == 0 || count > 64)
                return problem("--workers needs a count of 1 to 64", exitCode);
            options.workers = unsigned(count);
        } else if (name == "config")
            return readFile(path(*value));
        else
            return problem("unknown option --" + name, exitCode);
        return true;
    }

    // Text that parseMac refuses is kept as a machine label without a message, so an address one
    // digit short becomes a label.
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
        // Stops a file that names itself: four files may be open inside one another, the fifth is
        // refused. The count goes down again once a file is read, so files named one after the
        // other do not add up.
        if (++depth > 4)
            return problem("configuration files include each other: " + file, exitCode);
        std::ifstream in(file);
        if (!in)
            return problem("cannot read the configuration file " + file, exitCode);
        // Paths in the file start from its own folder: lab/rack.conf gives lab, and a bare
        // rack.conf gives the working directory.
        std::string base = file.find('/') == std::string::npos ? "." : file.substr(0, file.rfind('/'));
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            size_t gap = line.find(' ');
            std::string name = line.substr(0, gap);
            std::string value = gap == std::string::npos ? "" : line.substr(line.find_first_not_of(' ', gap));
            if (!apply(name, gap == std::string::npos ? nullptr : &value, base))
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

// With addresses and labels both listed, an unlisted address still gets drivers, because it may
// belong to a listed label; mayInstall decides once the label is known.
bool ClientFilter::mayFetchDrivers(const MacAddress& mac) const
{
    return macs.empty() || !labels.empty() || std::find(macs.begin(), macs.end(), mac) != macs.end();
}

bool parseMac(const std::string& text, MacAddress& mac)
{
    if (text.size() != 17)
        return false;
    // Byte i has its digits at 3i and 3i + 1 and its separator at 3i - 1: for i = 2, characters 6,
    // 7 and 5. On failure mac may hold the bytes read so far.
    for (size_t i = 0; i < 6; ++i) {
        if (i > 0 && text[3 * i - 1] != ':' && text[3 * i - 1] != '-')
            return false;
        char digits[3] = {text[3 * i], text[3 * i + 1], 0};
        char* end = nullptr;
        unsigned long value = strtoul(digits, &end, 16);
        // strtoul alone would accept a blank or a sign before a digit, so the first character is
        // checked as well.
        if (*end || !isxdigit(uint8_t(digits[0])))
            return false;
        mac[i] = uint8_t(value);
    }
    return true;
}

bool parseServerOptions(int argc, char** argv, ServerOptions& options, int& exitCode)
{
    Reader reader{options, exitCode};
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--help" || word == "-h") {
            fputs(usage, stdout);
            exitCode = 0;
            return false;
        }
        if (!word.starts_with("--")) {
            options.files.push_back(word);
            continue;
        }
        std::string name = word.substr(2);
        std::string value;
        const std::string* given = nullptr;
        // Only the first equals sign splits: --offer=a=b gives the text a=b. The value is copied
        // before the name is cut.
        if (size_t equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            // The next word is taken as the value even when it starts with dashes. As the last
            // word, such an option has no value, and apply reports it.
            given = &value;
        } else if (name != "keep" && name != "plain" && name != "pxe" && i + 1 < argc) {
            value = argv[++i];
            given = &value;
        }
        if (!reader.apply(name, given, ""))
            return false;
    }
    if (options.interfaces.empty())
        return problem("at least one --interface is needed", exitCode);
    if (options.networkBoot && (options.boot.kernel.empty() || options.boot.initrd.empty()))
        return problem("--pxe needs --pxe-kernel and --pxe-initrd", exitCode);
    if (options.offerText.size() > 512 || options.offerText.find('\n') != std::string::npos)
        return problem("the offer's text is one line of at most 512 characters", exitCode);
    return true;
}
