#pragma once

#include "tools/install-server/ClientSession.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using SessionMap = std::map<MacAddress, ClientSession>;

// Progress a person can follow: one line per client (hardware address,
// label, state, current file, bytes, rate). On a terminal the lines are
// redrawn in place a few times a second, with events printed above them;
// otherwise every event is one plain log line. Each client gets a final
// line when it finishes, and unfinished ones when the server stops.
class ServerProgress {
public:
    explicit ServerProgress(bool inPlace) : inPlace_(inPlace) {}

    void report(const ClientSession& session, SessionEvent event, int64_t nowMicros);
    void note(const std::string& line);
    void redraw(const SessionMap& sessions, int64_t nowMicros);
    void finish(const SessionMap& sessions, int64_t nowMicros);

private:
    struct Timing {
        int64_t started = 0;      // the installation's start, or the driver offer
        int64_t fileStarted = 0;
        bool finalShown = false;
    };

    std::string clientLine(const ClientSession& session, int64_t nowMicros);
    std::string finalLine(const ClientSession& session, int64_t nowMicros);
    void emit(const std::string& line);

    bool inPlace_;
    std::map<MacAddress, Timing> timings_;
    std::vector<std::string> pending_;  // events not yet printed above the table
    size_t drawnLines_ = 0;
    int64_t lastDrawn_ = 0;
};
