/*
 * Turns session events into text a person reads, in one of two ways chosen by inPlace_. Without
 * it, emit hands each line to LogWriter, whose own thread writes to standard output. With it,
 * lines wait in pending_ until redraw prints them, and the table below them, directly from the
 * calling thread. finish switches from the second way to the first, so the final lines go through
 * the log thread in both.
 */
#include "tools/install-server/ServerProgress.h"

#include "network/NetInterface.h"
#include "tools/install-server/PeerText.h"

#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <string_view>

namespace {

constexpr int64_t redrawIntervalMicros = 250000;
constexpr unsigned unacceptedLinesPerSecond = 10;

// Megabytes are millions of bytes: 50000000 bytes in 4 seconds give "12.5 MB/s". When no time has
// passed the rate is 0.0, which avoids a division by zero.
std::string rateText(uint64_t bytes, double seconds)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f MB/s", seconds > 0 ? double(bytes) / seconds / 1e6 : 0.0);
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
    // The parts may view temporaries of the caller's expression, such as a to_string result; those
    // live until the call has returned, and their text is copied here.
    std::string line;
    for (std::string_view part : parts) {
        if (!line.empty())
            line += ' ';
        line.append(part);
    }
    return line;
}

std::string identity(const MacAddress& mac, const std::string& label)
{
    // The dash keeps the label's place in the line; an empty part would leave a stray blank.
    return words({formatMac(mac), label.empty() ? "-" : printable(label)});
}

std::string routerLine(const RouterSnapshot& router, int64_t nowMicros)
{
    std::string line = words({identity(router.mac, router.label), router.state()});
    if (!router.file.empty())
        line = words({line, router.file, std::to_string(router.fileBytes) + "/" + std::to_string(router.fileSize)});
    line = words({line, std::to_string(router.bytes), "bytes"});
    return router.started ? words({line, rateText(router.bytes, router.elapsedSeconds(nowMicros))}) : line;
}

} // namespace

std::string finalLine(const RouterSnapshot& router, int64_t nowMicros)
{
    std::string line = words({identity(router.mac, router.label), router.state(), std::to_string(router.filesDone), "files",
                              std::to_string(router.bytes), "bytes"});
    // A router that was never offered an installation has no time of its own.
    if (!router.started)
        return words({line, "(never offered an installation)"});
    double seconds = router.elapsedSeconds(nowMicros);
    char time[32];
    snprintf(time, sizeof time, "%.2f s", seconds);
    return words({line, "in", time, rateText(router.bytes, seconds)});
}

void LogWriter::write(std::string line)
{
    {
        // The first line starts the thread, under the lock so that only one is made; a writer
        // never used has none.
        std::lock_guard<std::mutex> hold(lock_);
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        // The new line is dropped, not an old one. No wake-up is needed: a full queue already
        // gives the thread work.
        if (queue_.size() >= maxQueued) {
            ++dropped_;
            return;
        }
        queue_.push_back(std::move(line));
    }
    changed_.notify_one();
}

void LogWriter::run()
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
        // An empty queue here means stopping_ is set, so the thread leaves only once everything
        // queued is written.
        if (queue_.empty())
            return;
        std::deque<std::string> lines;
        // Taking the whole queue lets the slow printing run without the lock. While 20000 lines
        // are being printed another 20000 can gather, so up to 40000 may be held. Dropped lines
        // came after this batch, which is why their count is printed behind it.
        lines.swap(queue_);
        uint64_t dropped = std::exchange(dropped_, 0);
        hold.unlock();
        for (const std::string& line : lines)
            fputs(line.c_str(), stdout);
        if (dropped > 0)
            printf("%s %llu log lines were dropped: the log's reader did not keep up\n", clockText().c_str(),
                   (unsigned long long)dropped);
        fflush(stdout);
        hold.lock();
    }
}

void LogWriter::finish()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Set under the lock, or the thread could test its condition just before and then sleep
        // through the notification. A second call finds no thread left to join.
        stopping_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

ServerProgress::~ServerProgress()
{
    log_.finish();
}

void ServerProgress::emit(const std::string& line)
{
    if (inPlace_) {
        pending_.push_back(line);
        return;
    }
    // Stamped when the line is emitted, however late the log thread writes it.
    log_.write(clockText() + " " + line + "\n");
}

void ServerProgress::note(const std::string& line)
{
    emit(line);
}

// One allowance serves all routers together. Of 25 refusals in one second, 10 are told and 15
// held; the count of 15 goes out when the next such event arrives in another second, ahead of that
// event's own line.
bool ServerProgress::mayTellUnaccepted(int64_t nowMicros)
{
    int64_t second = nowMicros / 1000000;
    if (second != unacceptedSecond_) {
        if (unacceptedHeld_ > 0)
            emit(std::to_string(unacceptedHeld_) + " more offers and refusals in the last second not shown");
        unacceptedSecond_ = second;
        unacceptedTold_ = 0;
        unacceptedHeld_ = 0;
    }
    if (unacceptedTold_ < unacceptedLinesPerSecond) {
        ++unacceptedTold_;
        return true;
    }
    ++unacceptedHeld_;
    return false;
}

void ServerProgress::report(const ClientSession& session, SessionEvent event, int64_t nowMicros)
{
    // Most frames change nothing a person reads; they cost nothing here.
    if (event == SessionEvent::none)
        return;
    const std::string who = identity(session.mac(), session.label());
    // Read only in the two file cases; the other events need no current file.
    const ServedFile* file = session.currentFile();
    switch (event) {
    case SessionEvent::none:
        return;
    case SessionEvent::driversOffered:
        emit(words({who, "drivers offered for kernel release", printable(session.release())}));
        return;
    case SessionEvent::noDrivers:
        if (mayTellUnaccepted(nowMicros))
            emit(words({who, "no driver package for kernel release", printable(session.release()), "- not answered"}));
        return;
    case SessionEvent::refused:
        if (mayTellUnaccepted(nowMicros))
            emit(words({who, "not in the client list - not answered"}));
        return;
    case SessionEvent::offered:
        if (mayTellUnaccepted(nowMicros))
            emit(words({who, "offered an installation (installer", printable(session.version()) + ")"}));
        return;
    case SessionEvent::fileStarted:
        emit(words({who, "sending", file->name, std::to_string(file->size), "bytes"}));
        return;
    case SessionEvent::fileDone:
        emit(words({who, "sent", file->name, std::to_string(file->size), "bytes"}));
        return;
    case SessionEvent::finished:
        emit(finalLine(snapshotOf(session), nowMicros));
        return;
    }
}

void ServerProgress::ended(const RouterSnapshot& router, int64_t nowMicros)
{
    emit(finalLine(router, nowMicros));
}

bool ServerProgress::redrawDue(int64_t nowMicros) const
{
    return inPlace_ && nowMicros - lastDrawn_ >= redrawIntervalMicros;
}

void ServerProgress::redraw(const RouterTable& routers, int64_t nowMicros)
{
    if (!redrawDue(nowMicros))
        return;
    lastDrawn_ = nowMicros;
    // Back to the table's first line; events go above it, then the table
    // is drawn again with every line cleared to its end.
    if (drawnLines_ > 0)
        printf("\033[%zuF", drawnLines_);
    // With three routers drawn and two events waiting, the cursor goes up three lines, the events
    // overwrite two of them and the table follows, starting two lines lower than before.
    for (const std::string& line : pending_)
        printf("%s %s\033[K\n", clockText().c_str(), line.c_str());
    pending_.clear();
    for (const auto& [mac, router] : routers)
        printf("%s\033[K\n", routerLine(router, nowMicros).c_str());
    drawnLines_ = routers.size();
    fflush(stdout);
}

void ServerProgress::finish(const RouterTable& routers, int64_t nowMicros)
{
    // Zero makes the draw due even if the last one was a moment ago. inPlace_ must still be true
    // for it, and false afterwards, or the final lines would wait in pending_ for another redraw.
    lastDrawn_ = 0;
    redraw(routers, nowMicros);
    inPlace_ = false;
    for (const auto& [mac, router] : routers)
        if (router.result == ClientResult::interrupted)
            emit(words({finalLine(router, nowMicros), "(unfinished)"}));
}
