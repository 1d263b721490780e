/*
 * Builds a JSON receipt from an ended session and stores it from a background thread. write makes
 * the name and text on the caller's thread and queues them; run takes them off one by one and
 * hands them to writeDurably without holding the lock. The queue, the busy and stopping flags and
 * the failure count are shared under that lock, and one condition variable serves both the thread
 * and drain. openReceiptFolder has to run before the change of user, while it may still give the
 * folder away.
 */
#include "tools/install-server/Receipts.h"

#include "base/System.h"
#include "network/NetInterface.h"
#include "tools/install-server/IsoTime.h"
#include "tools/install-server/PeerText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string number(uint64_t value)
{
    return std::to_string(value);
}

// The files the session took whole, in the order sent.
std::string filesText(const ClientSession& session)
{
    std::string text = "[";
    const ServedList* list = session.files();
    // filesDone counts from the start of the list, so the first entries are the ones taken;
    // without a list the result is [].
    for (unsigned i = 0; list && i < session.filesDone() && i < list->files.size(); ++i) {
        const ServedFile& file = *list->files[i];
        text += std::string(i ? ", " : "") + "{\"name\": " + jsonText(file.name) + ", \"size\": " + number(file.size) +
                ", \"sha256\": \"" + file.sha256 + "\"}";
    }
    return text + "]";
}

} // namespace

bool openReceiptFolder(const std::string& path, uid_t owner, gid_t group, FileDescriptor& folder)
{
    if (mkdir(path.c_str(), 0750) == 0) {
        // Only a folder made here changes hands; one that already exists keeps its owner and must
        // pass the check below.
        if (owner != geteuid() && chown(path.c_str(), owner, group) < 0) {
            fprintf(stderr, "install-server: --receipts %s: cannot give it to the server's user: %s\n", path.c_str(), strerror(errno));
            return false;
        }
    } else if (errno != EEXIST) {
        fprintf(stderr, "install-server: --receipts %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    folder = FileDescriptor::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    struct stat status {};
    if (!folder || fstat(folder.get(), &status) < 0) {
        fprintf(stderr, "install-server: --receipts %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    // The receipts are written after the server has become its user, so
    // that user must be able to; asked here, before any router is served.
    bool writable = owner == 0 || (status.st_uid == owner && (status.st_mode & S_IWUSR)) ||
                    (status.st_gid == group && (status.st_mode & S_IWGRP)) || (status.st_mode & S_IWOTH);
    if (!writable) {
        fprintf(stderr, "install-server: --receipts %s: the server's user (uid %u) could not write into it\n", path.c_str(),
                unsigned(owner));
        return false;
    }
    return true;
}

std::string receiptName(const ClientSession& session)
{
    std::string mac = formatMac(session.mac());
    for (char& c : mac)
        c = c == ':' ? '-' : c;
    // The session's times are microseconds: an end at 86400000000 gives 86400 seconds and the name
    // part 19700102T000000Z.
    time_t seconds = time_t(session.ended() / 1000000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char when[32];
    strftime(when, sizeof when, "%Y%m%dT%H%M%SZ", &utc);
    return mac + "_" + when;
}

std::string receiptText(const ClientSession& session, const ServedContent& content)
{
    // files_total counts the whole list and files holds only those completed, so a session cut off
    // after 2 of 5 shows 5 and two entries; without a list they are 0 and [].
    const ServedList* list = session.files();
    return "{\n  \"mac\": \"" + formatMac(session.mac()) + "\",\n  \"label\": " + jsonText(session.label()) +
           ",\n  \"version\": " + jsonText(session.version()) + ",\n  \"offer\": " + jsonText(content.offerText) +
           ",\n  \"keep\": " + (content.keep ? "true" : "false") + ",\n  \"result\": \"" + resultName(session.result()) +
           "\",\n  \"started\": " + isoTime(session.started()) + ",\n  \"ended\": " + isoTime(session.ended()) +
           ",\n  \"bytes\": " + number(session.totalBytes()) + ",\n  \"resends\": " + number(session.resends()) +
           ",\n  \"files_total\": " + number(list ? list->files.size() : 0) + ",\n  \"files\": " + filesText(session) + "\n}\n";
}

ReceiptWriter::ReceiptWriter(int folder)
{
    if (folder < 0)
        return;
    folder_.reset(fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (folder_)
        thread_ = std::thread([this] { run(); });
}

// Receipts still queued are written before the thread ends, since run returns only on an empty
// queue.
ReceiptWriter::~ReceiptWriter()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void ReceiptWriter::write(const ClientSession& session, const ServedContent& content)
{
    if (!enabled())
        return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        queue_.emplace_back(receiptName(session), receiptText(session, content));
    }
    changed_.notify_all();
}

// busy_ covers the receipt already taken off the queue but not yet on disk. Without a thread
// nothing is ever queued, so this returns at once.
void ReceiptWriter::drain()
{
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return queue_.empty() && !busy_; });
}

uint64_t ReceiptWriter::failures()
{
    std::lock_guard<std::mutex> hold(lock_);
    return failures_;
}

void ReceiptWriter::run()
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        auto [name, text] = std::move(queue_.front());
        queue_.pop_front();
        // Set in the same hold of the lock as the pop, or drain could find the queue empty while
        // this receipt is still unwritten.
        busy_ = true;
        hold.unlock();
        bool written = writeDurably(name, text);
        hold.lock();
        busy_ = false;
        failures_ += written ? 0 : 1;
        changed_.notify_all();
    }
}

bool ReceiptWriter::writeDurably(const std::string& name, const std::string& text)
{
    std::string temporary = "." + name + ".json.tmp";
    int fd = sys::openBeneath(folder_.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The data is flushed before the rename, so that the final name does not appear for a
    // half-written receipt after a crash.
    bool written = fd >= 0 && sys::writeAll(fd, text.data(), text.size()) && fsync(fd) == 0;
    // Kept now, because close may overwrite errno; a close error replaces it only when all before
    // it went well.
    int error = errno;
    if (fd >= 0 && close(fd) < 0 && written) {
        written = false;
        error = errno;
    }
    // A second receipt of the same router within a second gets a number.
    std::string target = name + ".json";
    // RENAME_NOREPLACE leaves existing receipts alone: if X.json exists, X-2.json is tried, then
    // X-3.json, up to X-99.json.
    for (int copy = 2; written; ++copy) {
        if (renameat2(folder_.get(), temporary.c_str(), folder_.get(), target.c_str(), RENAME_NOREPLACE) == 0)
            break;
        if (errno != EEXIST || copy > 99) {
            written = false;
            error = errno;
        }
        target = name + "-" + std::to_string(copy) + ".json";
    }
    if (written && fsync(folder_.get()) < 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        unlinkat(folder_.get(), temporary.c_str(), 0);
        fprintf(stderr, "install-server: receipt %s could not be written: %s\n", target.c_str(), strerror(error));
    }
    return written;
}
