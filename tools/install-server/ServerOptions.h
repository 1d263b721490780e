#pragma once

#include "network/FrameHeader.h"
#include "tools/install-server/NetworkBoot.h"

#include <cstdint>
#include <string>
#include <vector>

// Which clients the server answers: all when both lists are empty, else
// only a listed hardware address or machine label.
struct ClientFilter {
    std::vector<MacAddress> macs;
    std::vector<std::string> labels;

    // An installation is offered only to a listed address or label.
    bool mayInstall(const MacAddress& mac, const std::string& label) const;
    // Driver requests carry no label, and drivers change nothing on a
    // disk: they are refused only when addresses alone are listed.
    bool mayFetchDrivers(const MacAddress& mac) const;
};

// `router MAC|LABEL FILE...`: files one router gets after the common list.
struct RouterOption {
    std::string who;                 // a hardware address or a machine label
    std::vector<std::string> files;
    std::string origin;              // "FILE:LINE", or "--router WHO" from the command line
};

struct ServerOptions {
    std::vector<std::string> interfaces;
    std::string driverDirectory;     // RELEASE.tpk for each kernel release served
    std::vector<std::string> files;  // packages and ".scr" scripts, in the order sent
    std::vector<RouterOption> routers;
    bool keep = false;
    std::string offerText = "install-server";
    ClientFilter clients;
    unsigned exitAfter = 0;          // 0: serve until stopped
    std::string publicKey;           // empty: the key this build's installers trust
    bool plainLog = false;
    unsigned workers = 1;            // processes sharing the clients
    std::string receiptDirectory;    // empty: no receipts
    std::string statusAddress;       // the status page's address; empty: no page
    uint16_t statusPort = 0;
    std::string user = "nobody";     // whom the server runs as once its sockets are open
    int64_t quietAfterMicros = int64_t(1800) * 1000000;  // an unfinished router silent this long has gone quiet
    bool networkBoot = false;        // also make blank machines boot the network medium
    NetworkBootOptions boot;
};

// Reads the command line, and any configuration file it names, whose lines
// are the same options without their dashes ("interface eth1", "keep"; a
// "#" at the start of a line or after a blank starts a comment). False
// after printing every problem (a configuration file's with its name and
// line) or the usage text; exitCode tells which.
bool parseServerOptions(int argc, char** argv, ServerOptions& options, int& exitCode);

// "02:00:00:1a:2b:3c" in either case, or with dashes.
bool parseMac(const std::string& text, MacAddress& mac);
