/*
 * Turns the log's byte stream into lines. Each call does a single read, passes on the lines that
 * it completes and keeps the unfinished rest in partial_ for the next call.
 */
#include "tools/install-server/BootLog.h"

#include "base/System.h"
#include "network/LinkClock.h"
#include "tools/install-server/PeerText.h"

#include <unistd.h>

namespace {

// A line longer than this is cut: dnsmasq's are short, and no peer may
// make the server keep more.
constexpr size_t maxLine = 512;

} // namespace

void BootLog::readAvailable(const std::function<void(const std::string&)>& tell)
{
    if (fd_ < 0)
        return;
    char buffer[4096];
    ssize_t count = sys::readSome(fd_, buffer, sizeof buffer);
    if (count <= 0) {
        fd_ = -1;
        return;
    }
    partial_.append(buffer, size_t(count));
    size_t start = 0;
    for (size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = partial_.substr(start, std::min(end - start, maxLine));
        board_.addBootEvent(nowMicros(), line);
        tell(printable(line));
    }
    partial_.erase(0, start);
    // Text without a newline may not grow without bound: past 512 bytes its start goes out as a
    // line and the rest is dropped. Whatever follows then counts as a new line.
    if (partial_.size() > maxLine) {
        board_.addBootEvent(nowMicros(), partial_.substr(0, maxLine));
        tell(printable(partial_.substr(0, maxLine)));
        partial_.clear();
    }
}
