#pragma once

#include "network/FrameHeader.h"
#include "tools/install-server/NetworkBoot.h"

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

struct ServerOptions {
    std::vector<std::string> interfaces;
    std::string driverDirectory;     // RELEASE.tpk for each kernel release served
    std::vector<std::string> files;  // packages and ".scr" scripts, in the order sent
    bool keep = false;
    std::string offerText = "install-server";
    ClientFilter clients;
    unsigned exitAfter = 0;          // 0: serve until stopped
    std::string publicKey;           // empty: the key this build's installers trust
    bool plainLog = false;
    unsigned workers = 1;            // processes sharing the clients
    bool networkBoot = false;        // also make blank machines boot the network medium
    NetworkBootOptions boot;
};

// Reads the command line, and any configuration file it names, whose lines
// are the same options without their dashes ("interface eth1", "keep"; "#"
// starts a comment). False after printing the problem or the usage text;
// exitCode tells which.
bool parseServerOptions(int argc, char** argv, ServerOptions& options, int& exitCode);

// "02:00:00:1a:2b:3c" in either case, or with dashes.
bool parseMac(const std::string& text, MacAddress& mac);
