/*
 * Shows what the clients are doing, either as plain log lines printed at once or as a table
 * redrawn in place. In table mode emit only queues a line, and redraw prints the queue above the
 * table, so that events scroll up while the clients stay at the bottom. Session events set the
 * start times, kept by hardware address, from which the rates come. The call to finish must come
 * last: it draws once more and then switches to plain lines.
 */
#include "tools/install-server/ServerProgress.h"

#include "network/NetInterface.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <ctime>

namespace {

constexpr int64_t redrawIntervalMicros = 250000;

// Bytes per microsecond are the same number as millions of bytes per second: 5,000,000 bytes in
// 2,000,000 microseconds give 2.5 MB/s. No elapsed time gives 0.0 rather than a division by zero.
std::string rateText(uint64_t bytes, int64_t micros)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f MB/s", micros > 0 ? double(bytes) / double(micros) : 0.0);
    return text;
}

std::string clockText()
{
    time_t now = time(nullptr);
    char text[16];
    strftime(text, sizeof text, "%H:%M:%S", localtime(&now));
    return text;
}

// The words of one progress line, separated by blanks.
std::string words(std::initializer_list<std::string_view> parts)
{
    std::string line;
    for (std::string_view part : parts) {
        if (!line.empty())
            line += ' ';
        line.append(part);
    }
    return line;
}

std::string identity(const ClientSession& session)
{
    return words({formatMac(session.mac()), session.label().empty() ? "-" : session.label()});
}

} // namespace

void ServerProgress::emit(const std::string& line)
{
    if (inPlace_) {
        pending_.push_back(line);
        return;
    }
    printf("%s %s\n", clockText().c_str(), line.c_str());
    fflush(stdout);
}

void ServerProgress::note(const std::string& line)
{
    emit(line);
}

void ServerProgress::report(const ClientSession& session, SessionEvent event, int64_t nowMicros)
{
    // Most frames change nothing a person reads; they cost nothing here.
    if (event == SessionEvent::none)
        return;
    Timing& timing = timings_[session.mac()];
    const std::string who = identity(session);
    // Only the two file events read through this pointer, so the session must still have its file
    // when it reports fileDone.
    const ServedFile* file = session.currentFile();
    switch (event) {
    case SessionEvent::none:
        return;
    case SessionEvent::driversOffered:
        emit(words({who, "drivers offered for kernel release", session.release()}));
        return;
    case SessionEvent::noDrivers:
        emit(words({who, "no driver package for kernel release", session.release(), "- not answered"}));
        return;
    case SessionEvent::refused:
        emit(words({who, "not in the client list - not answered"}));
        return;
    case SessionEvent::offered:
        timing.started = nowMicros;
        timing.finalShown = false;
        emit(words({who, "offered an installation"}));
        return;
    case SessionEvent::fileStarted:
        timing.fileStarted = nowMicros;
        emit(words({who, "sending", file->name, std::to_string(file->size), "bytes"}));
        return;
    case SessionEvent::fileDone:
        emit(words({who, "sent", file->name, std::to_string(file->size), "bytes", rateText(file->size, nowMicros - timing.fileStarted)}));
        return;
    case SessionEvent::finished:
        // A repeated finish prints nothing more until a new offer clears finalShown.
        if (!timing.finalShown)
            emit(finalLine(session, nowMicros));
        timing.finalShown = true;
        return;
    }
}

std::string ServerProgress::finalLine(const ClientSession& session, int64_t nowMicros)
{
    int64_t elapsed = nowMicros - timings_[session.mac()].started;
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.2f s", double(elapsed) / 1e6);
    return words({identity(session), phaseName(session.phase()), std::to_string(session.filesDone()), "files",
                  std::to_string(session.totalBytes()), "bytes in", seconds, rateText(session.totalBytes(), elapsed)});
}

std::string ServerProgress::clientLine(const ClientSession& session, int64_t nowMicros)
{
    const Timing& timing = timings_[session.mac()];
    const ServedFile* file = session.currentFile();
    std::string line = words({identity(session), phaseName(session.phase())});
    if (file && session.phase() == ClientPhase::installing)
        line = words({line, file->name, std::to_string(session.fileBytes()) + "/" + std::to_string(file->size)});
    line = words({line, std::to_string(session.totalBytes()), "bytes"});
    // A start of zero means that no offer was reported, so there is no time to divide by.
    return timing.started ? words({line, rateText(session.totalBytes(), nowMicros - timing.started)}) : line;
}

void ServerProgress::redraw(const SessionMap& sessions, int64_t nowMicros)
{
    if (!inPlace_ || nowMicros - lastDrawn_ < redrawIntervalMicros)
        return;
    lastDrawn_ = nowMicros;
    // Back to the table's first line; events go above it, then the table
    // is drawn again with every line cleared to its end.
    if (drawnLines_ > 0)
        printf("\033[%zuF", drawnLines_);
    // With three clients and two events, the cursor goes up three lines, the events take two of
    // them, and the table ends two lines lower than before.
    for (const std::string& line : pending_)
        printf("%s %s\033[K\n", clockText().c_str(), line.c_str());
    pending_.clear();
    for (const auto& [mac, session] : sessions)
        printf("%s\033[K\n", clientLine(session, nowMicros).c_str());
    // The next redraw moves up by this count, so it must equal the table lines printed; event
    // lines are not counted.
    drawnLines_ = sessions.size();
    fflush(stdout);
}

void ServerProgress::finish(const SessionMap& sessions, int64_t nowMicros)
{
    // Clears the time of the last draw so that the interval does not suppress this one.
    lastDrawn_ = 0;
    redraw(sessions, nowMicros);
    // From here emit prints directly, below the last table; otherwise the lines would be queued
    // with no redraw to show them.
    inPlace_ = false;
    for (const auto& [mac, session] : sessions)
        if (!timings_[mac].finalShown && session.phase() != ClientPhase::finished)
            emit(words({finalLine(session, nowMicros), "(unfinished)"}));
}
