#pragma once

#include "network/FrameHeader.h"

#include <atomic>
#include <bitset>
#include <cstdint>
#include <vector>

// Which worker serves which routers, when several share them. A router
// goes with the last byte of its hardware address, and a byte goes to the
// worker that owns the fewest when a router with it first broadcasts (a
// fixed rule such as the byte's remainder gives one worker of four twice
// another's routers about as often as not, and that worker's routers then
// take twice as long). A byte is given up when its worker has no router
// left with it. The table lives in memory that the workers share (mapped
// before they are forked); a byte changes hands only by compare-and-swap,
// so every worker reads the same owner.
class WorkerShares {
public:
    static constexpr unsigned maxWorkers = 255;

    explicit WorkerShares(unsigned workers);
    ~WorkerShares();
    WorkerShares(const WorkerShares&) = delete;
    WorkerShares& operator=(const WorkerShares&) = delete;

    // False when the shared memory could not be had.
    bool valid() const { return table_ != nullptr; }
    unsigned workers() const { return workers_; }

    // The byte's worker, claimed for the one with the fewest bytes when
    // nobody owns it.
    unsigned ownerOf(uint8_t lastByte);
    // Gives the byte up; only its owner does.
    void release(uint8_t lastByte, unsigned owner);

private:
    static constexpr uint8_t nobody = 0xFF;
    struct Table {
        std::atomic<uint8_t> owners[256];
        std::atomic<uint32_t> owned[maxWorkers];
    };
    static_assert(std::atomic<uint8_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
                  "the table is shared between processes");

    Table* table_ = nullptr;
    unsigned workers_;
};

// One worker's part: the bytes it owns, with its sessions for each, and the
// filter on its sockets that passes every broadcast frame but only its own
// routers' frames addressed to the server, so that the kernel drops the
// other workers' before this one wakes for them. Without a table (a server
// of one process) every router is its own and no filter is set.
class WorkerShare {
public:
    WorkerShare() = default;
    WorkerShare(WorkerShares& table, unsigned self, std::vector<int> sockets);

    // Whether this worker answers the router's broadcast; claims its byte
    // when nobody owns it.
    bool takes(const MacAddress& mac);
    // A session of this worker for the router has begun, or is gone.
    void began(const MacAddress& mac);
    void ended(const MacAddress& mac);

private:
    void refilter();

    WorkerShares* table_ = nullptr;
    unsigned self_ = 0;
    std::vector<int> sockets_;
    std::bitset<256> bytes_;
    uint32_t sessions_[256] = {};
};

// Sets the socket's filter to pass frames for anyone (destination all
// zero) and frames from routers whose address ends in one of the bytes;
// false when the kernel refused it.
bool passRoutersEndingIn(int fd, const std::bitset<256>& bytes);
