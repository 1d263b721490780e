// net-client: plays the installer's side of a network installation with
// the installer's own protocol code, without any of its start-up, drivers
// or disks, so that the protocol can meet a real server in a namespace.
// Every received file lands in the output folder; each step prints one line:
//   drivers NAME SIZE | keep yes|no | file NAME SIZE | list ended | terminated
// and a failure "FAILED: what" with exit status 1.
//
//   net-client --out DIR [--release R] [--label L] [--no-drivers] [--virtual-clock]
//              [--discard | --to-null] [--start-at MICROS]
//
// --virtual-clock lets every silent wait pass at once (after a short real
// look), so that time-outs of seconds take a fraction of that. For
// benchmarks, --discard keeps no file (received bytes are only counted, and
// each file's CRC-32 printed with its line, so that many clients can be
// checked without a disk to hold what they received) and
// --start-at waits for a wall-clock time, so that many clients begin
// together. --to-null writes every file to /dev/null as it arrives, as a
// TFTP client told to write there does: the same work per block as the
// installer's write into its installing child, and nothing more.

#include "base/FileDescriptor.h"
#include "base/System.h"
#include "network/ClientSteps.h"
#include "network/InstallLink.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/select.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zlib.h>

namespace {

class VirtualClock : public LinkClock {
public:
    int64_t now() override { return virtualMicros_; }
    int waitReadable(const int* fds, int count, int64_t micros, bool* ready) override
    {
        constexpr int64_t realLook = 3000;
        int64_t started = nowMicros();
        int result = systemClock().waitReadable(fds, count, micros < realLook ? micros : realLook, ready);
        virtualMicros_ += result > 0 ? nowMicros() - started : (micros > 0 ? micros : 0);
        return result;
    }

private:
    int64_t virtualMicros_ = nowMicros();
};

struct Options {
    std::string out;
    std::string release;
    std::string label = "testclient";
    bool drivers = true;
    bool virtualClock = false;
    bool discard = false;
    bool toNull = false;
    int64_t startAt = 0;
};

int fail(const std::string& what)
{
    printf("FAILED: %s\n", what.c_str());
    return 1;
}

bool parseOptions(int argc, char** argv, Options& options)
{
    utsname system;
    options.release = uname(&system) == 0 ? system.release : "unknown";
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        bool hasValue = i + 1 < argc;
        if (word == "--out" && hasValue)
            options.out = argv[++i];
        else if (word == "--release" && hasValue)
            options.release = argv[++i];
        else if (word == "--label" && hasValue)
            options.label = argv[++i];
        else if (word == "--no-drivers")
            options.drivers = false;
        else if (word == "--virtual-clock")
            options.virtualClock = true;
        else if (word == "--discard")
            options.discard = true;
        else if (word == "--to-null")
            options.toNull = true;
        else if (word == "--start-at" && hasValue)
            options.startAt = strtoll(argv[++i], nullptr, 10);
        else
            return false;
    }
    return !options.out.empty() || options.discard || options.toNull;
}

// Receives the current file into the output folder; false with the reason.
bool receiveFile(FileTransfer& transfer, const std::string& folder, bool discard, bool toNull, std::string& problem, uint32_t& crc)
{
    crc = uint32_t(crc32(0, nullptr, 0));
    if (transfer.name.empty() || transfer.name.find('/') != std::string::npos || transfer.name == "..") {
        problem = "refused name " + transfer.name;
        return false;
    }
    std::string path = toNull ? "/dev/null" : folder + "/" + transfer.name;
    FileDescriptor file = discard ? FileDescriptor() : FileDescriptor::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!discard && !file) {
        problem = "cannot create " + path;
        return false;
    }
    uint8_t buffer[4096];
    for (;;) {
        int count = readFileData(transfer, buffer, sizeof buffer);
        if (count < 0) {
            problem = "connection lost in " + transfer.name + " after " + std::to_string(transfer.delivered) + " bytes";
            return false;
        }
        if (count == 0)
            return true;
        if (discard)
            crc = uint32_t(crc32(crc, buffer, unsigned(count)));
        else if (!sys::writeAll(file.get(), buffer, size_t(count))) {
            problem = "cannot write " + path;
            return false;
        }
    }
}

int run(InstallLink& link, const Options& options)
{
    link.interfaces = scanInterfaces();
    if (link.interfaces.empty())
        return fail("no network card found");
    std::string problem;
    if (options.drivers) {
        awaitDriverOffer(link, options.release);
        if (openNextFile(*link.transfer) != NextFile::offered)
            return fail("could not retrieve disk drivers");
        uint32_t crc = 0;
        if (!receiveFile(*link.transfer, options.out, options.discard, options.toNull, problem, crc))
            return fail(problem);
        printf("drivers %s %d\n", link.transfer->name.c_str(), link.transfer->size);
        fflush(stdout);
    }
    while (options.startAt > nowMicros())
        usleep(useconds_t(std::min<int64_t>(options.startAt - nowMicros(), 100000)));
    bool keep = discoverServer(link, "net-client", "", options.label);
    printf("keep %s\nserver %s\n", keep ? "yes" : "no", formatMac(link.state.peerMac).c_str());
    fflush(stdout);
    if (!requestStart(link))
        return fail("server refused to install");
    int64_t started = nowMicros();
    uint64_t bytes = 0;
    for (;;) {
        startTransfer(link);
        NextFile next = openNextFile(*link.transfer);
        if (next == NextFile::lost)
            return fail("server lost while asking for the next file");
        if (next == NextFile::broken)
            return fail("broken reply while asking for the next file");
        if (next == NextFile::listEnded)
            break;
        uint32_t crc = 0;
        if (!receiveFile(*link.transfer, options.out, options.discard, options.toNull, problem, crc))
            return fail(problem);
        bytes += link.transfer->delivered;
        if (options.discard)
            printf("file %s %d crc32 %08x\n", link.transfer->name.c_str(), link.transfer->size, unsigned(crc));
        else
            printf("file %s %d\n", link.transfer->name.c_str(), link.transfer->size);
        fflush(stdout);
    }
    int64_t elapsed = nowMicros() - started;
    printf("list ended\nreceived %llu bytes in %lld us\nwindow %lld %lld\n", (unsigned long long)bytes, (long long)elapsed,
           (long long)started, (long long)(started + elapsed));
    fflush(stdout);
    if (!awaitTermination(link, -1))
        return fail("no TERM");
    printf("terminated\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        fprintf(stderr, "usage: net-client --out DIR [--release R] [--label L] [--no-drivers] [--virtual-clock] [--discard] [--to-null] [--start-at MICROS]\n");
        return 2;
    }
    VirtualClock virtualClock;
    InstallLink link(options.virtualClock ? static_cast<LinkClock&>(virtualClock) : systemClock());
    return run(link, options);
}
