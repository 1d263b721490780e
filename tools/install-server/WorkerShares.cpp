#include "tools/install-server/WorkerShares.h"

#include <linux/filter.h>
#include <new>
#include <sys/mman.h>
#include <sys/socket.h>

namespace {

constexpr uint8_t lastByteOf(const MacAddress& mac) { return mac[5]; }

} // namespace

WorkerShares::WorkerShares(unsigned workers) : workers_(workers < maxWorkers ? workers : maxWorkers)
{
    void* memory = mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    table_ = new (memory) Table;
    for (auto& owner : table_->owners)
        owner.store(nobody);
    for (auto& count : table_->owned)
        count.store(0);
}

WorkerShares::~WorkerShares()
{
    if (table_)
        munmap(table_, sizeof(Table));
}

unsigned WorkerShares::ownerOf(uint8_t lastByte)
{
    std::atomic<uint8_t>& owner = table_->owners[lastByte];
    uint8_t current = owner.load();
    while (current == nobody) {
        unsigned fewest = 0;
        for (unsigned worker = 1; worker < workers_; ++worker)
            if (table_->owned[worker].load() < table_->owned[fewest].load())
                fewest = worker;
        // Counted before the claim, so that workers claiming at the same
        // moment see each other's choice and spread.
        table_->owned[fewest].fetch_add(1);
        if (owner.compare_exchange_strong(current, uint8_t(fewest)))
            return fewest;
        table_->owned[fewest].fetch_sub(1);  // another worker's claim came first: current holds it
    }
    return current;
}

void WorkerShares::release(uint8_t lastByte, unsigned owner)
{
    uint8_t expected = uint8_t(owner);
    if (table_->owners[lastByte].compare_exchange_strong(expected, nobody))
        table_->owned[owner].fetch_sub(1);
}

WorkerShare::WorkerShare(WorkerShares& table, unsigned self, std::vector<int> sockets)
    : table_(&table), self_(self), sockets_(std::move(sockets))
{
    refilter();
}

bool WorkerShare::takes(const MacAddress& mac)
{
    if (!table_)
        return true;
    uint8_t byte = lastByteOf(mac);
    if (table_->ownerOf(byte) != self_)
        return false;
    // Mine now, whichever worker claimed it: the router's next frames are
    // addressed to this server, and the filter must pass them before the
    // answer goes out.
    if (!bytes_.test(byte)) {
        bytes_.set(byte);
        refilter();
    }
    return true;
}

void WorkerShare::began(const MacAddress& mac)
{
    if (table_)
        ++sessions_[lastByteOf(mac)];
}

void WorkerShare::ended(const MacAddress& mac)
{
    uint8_t byte = lastByteOf(mac);
    if (!table_ || sessions_[byte] == 0 || --sessions_[byte] > 0)
        return;
    // Given up in the table first: until the filter follows, it only passes
    // frames that no session here answers.
    table_->release(byte, self_);
    bytes_.reset(byte);
    refilter();
}

void WorkerShare::refilter()
{
    for (int fd : sockets_)
        passRoutersEndingIn(fd, bytes_);
}

bool passRoutersEndingIn(int fd, const std::bitset<256>& bytes)
{
    // The filter sees the datagram from its 8-byte UDP header on; the
    // frame's destination follows 6 bytes of source.
    constexpr uint32_t destination = 8 + 6;
    constexpr uint32_t sourceLastByte = 8 + 5;
    constexpr uint32_t pass = 0xFFFFFFFF;
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, destination),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, destination + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, pass),  // for anyone: a broadcast
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, sourceLastByte),
    };
    // One test per byte, each followed by its pass, since a jump reaches
    // at most 255 instructions ahead.
    for (unsigned byte = 0; byte < bytes.size(); ++byte) {
        if (!bytes.test(byte))
            continue;
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, byte, 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, pass));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
    sock_fprog filter{uint16_t(program.size()), program.data()};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0;
}
