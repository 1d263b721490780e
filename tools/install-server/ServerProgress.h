#pragma once

#include "tools/install-server/ClientSession.h"
#include "tools/install-server/RouterSnapshot.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Writes log lines to standard output from a thread of its own, so that a
// reader of the log that falls behind (a terminal stopped with Ctrl-S, a
// slow pipe) never holds up the serving loop: past maxQueued lines waiting,
// lines are dropped and counted, and the count is told once the reader
// has caught up.
class LogWriter {
public:
    static constexpr size_t maxQueued = 20000;

    LogWriter() = default;
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;
    ~LogWriter() { finish(); }

    void write(std::string line);
    // Writes what is queued and ends the thread.
    void finish();

private:
    void run();

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    uint64_t dropped_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

// Progress a person can follow: one line per router (hardware address,
// label, state, current file, bytes, rate). On a terminal the lines are
// redrawn in place a few times a second, with events printed above them;
// otherwise every event is one plain log line. Each router gets a final
// line when its installation ends, and unfinished ones when the server
// stops. What a router sent is printed escaped (PeerText.h).
class ServerProgress {
public:
    explicit ServerProgress(bool inPlace) : inPlace_(inPlace) {}
    ServerProgress(const ServerProgress&) = delete;
    ServerProgress& operator=(const ServerProgress&) = delete;
    // Every line queued is written first.
    ~ServerProgress();

    void report(const ClientSession& session, SessionEvent event, int64_t nowMicros);
    // A router's installation ended without an event of its own (it went quiet).
    void ended(const RouterSnapshot& router, int64_t nowMicros);
    void note(const std::string& line);
    // Whether the in-place table is due to be drawn again.
    bool redrawDue(int64_t nowMicros) const;
    void redraw(const RouterTable& routers, int64_t nowMicros);
    // The last lines: the table once more, then a final line for each of
    // these routers that was interrupted.
    void finish(const RouterTable& routers, int64_t nowMicros);

private:
    void emit(const std::string& line);
    // Offers, refusals and driver requests without a package come as often
    // as made-up addresses do: a few lines a second, then a count of the
    // rest, so that a flood neither buries the log nor stalls the server
    // on writing it.
    bool mayTellUnaccepted(int64_t nowMicros);

    bool inPlace_;
    LogWriter log_;
    std::vector<std::string> pending_;  // events not yet printed above the table
    size_t drawnLines_ = 0;
    int64_t lastDrawn_ = 0;
    int64_t unacceptedSecond_ = 0;
    unsigned unacceptedTold_ = 0;
    unsigned unacceptedHeld_ = 0;
};

// The final line of one router: its state, files, bytes, time and rate.
std::string finalLine(const RouterSnapshot& router, int64_t nowMicros);
