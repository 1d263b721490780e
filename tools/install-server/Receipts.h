#pragma once

#include "base/FileDescriptor.h"
#include "tools/install-server/ClientSession.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

// Opens the receipts folder, making it (mode 0750, owned by the user the
// server will run as) when it is missing; false with a message when it
// cannot be had or that user could not write into it.
bool openReceiptFolder(const std::string& path, uid_t owner, gid_t group, FileDescriptor& folder);

// A record of one router's installation, kept as a JSON file named after
// its hardware address and the time it ended: who it was, what it was
// offered, every file it took with its size and SHA-256, the times, the
// bytes, the resends and the result. Each is written durably (written,
// flushed, renamed into place, the folder flushed) by a thread of its own,
// so that the serving loop never waits for a disk.
class ReceiptWriter {
public:
    // folder: a descriptor of the receipts folder (this writer takes its
    // own copy); invalid for none.
    explicit ReceiptWriter(int folder);
    ReceiptWriter(const ReceiptWriter&) = delete;
    ReceiptWriter& operator=(const ReceiptWriter&) = delete;
    ~ReceiptWriter();

    bool enabled() const { return folder_.valid(); }
    // Queues the receipt of a session that has its result.
    void write(const ClientSession& session, const ServedContent& content);
    // Waits until every queued receipt is written or has failed.
    void drain();
    // Receipts that could not be written; each was reported when it failed.
    uint64_t failures();

private:
    void run();
    bool writeDurably(const std::string& name, const std::string& text);

    FileDescriptor folder_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::pair<std::string, std::string>> queue_;  // file name, content
    bool busy_ = false;
    bool stopping_ = false;
    uint64_t failures_ = 0;
    std::thread thread_;
};

// The receipt's JSON text and the name of its file.
std::string receiptText(const ClientSession& session, const ServedContent& content);
std::string receiptName(const ClientSession& session);
