// How workers share the routers out: a byte of the hardware address goes to
// the worker with the fewest, every worker (in its own process) reads the
// same owner, a byte comes free when its worker's last session with it
// ends; and the socket filter that lets a worker see only its routers,
// run by the kernel on a datagram socket pair.

#include "tools/install-server/WorkerShares.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

MacAddress routerEndingIn(uint8_t byte)
{
    return {0x52, 0x54, 0x00, 0x12, 0x34, byte};
}

// What the filter sees of a frame: 8 bytes in place of the UDP header,
// then the frame header.
std::vector<uint8_t> datagram(const MacAddress& source, const MacAddress& destination, size_t frameBytes = 24)
{
    std::vector<uint8_t> bytes(8 + frameBytes, 0);
    if (frameBytes >= 12) {
        memcpy(bytes.data() + 8, source.data(), 6);
        memcpy(bytes.data() + 8 + 6, destination.data(), 6);
    }
    return bytes;
}

} // namespace

TEST(WorkerShares, EachNewByteGoesToTheWorkerWithTheFewestAndStaysThere)
{
    WorkerShares table(3);
    ASSERT_TRUE(table.valid());
    // Bytes that a remainder would all have given one worker.
    std::vector<unsigned> owners;
    for (uint8_t byte : {0, 3, 6, 9, 12, 15})
        owners.push_back(table.ownerOf(byte));
    EXPECT_EQ(owners, (std::vector<unsigned>{0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(table.ownerOf(6), 2u);
    // Given up, a byte goes to whoever has the fewest then.
    table.release(3, 1);
    table.release(15, 2);
    table.release(12, 0);  // not its owner: nothing changes
    EXPECT_EQ(table.ownerOf(12), 1u);
    EXPECT_EQ(table.ownerOf(200), 1u);  // owning 2, 1 and 1: the first of the fewest
    EXPECT_EQ(table.ownerOf(201), 2u);
}

TEST(WorkerShares, WorkersInTheirOwnProcessesReadTheSameOwners)
{
    WorkerShares table(4);
    ASSERT_TRUE(table.valid());
    std::vector<pid_t> children;
    // Four processes claim the same bytes at once, each in its own order.
    for (unsigned worker = 0; worker < 4; ++worker) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (unsigned i = 0; i < 256; ++i)
                table.ownerOf(uint8_t((i * 37 + worker * 64) & 0xFF));
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(status, 0);
    }
    unsigned perWorker[4] = {};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned owner = table.ownerOf(uint8_t(byte));
        ASSERT_LT(owner, 4u);
        ++perWorker[owner];
    }
    // Claims at the same moment still spread: no worker far above its quarter.
    for (unsigned count : perWorker)
        EXPECT_NEAR(double(count), 64.0, 8.0);
}

TEST(WorkerShares, AWorkerTakesOnlyItsRoutersAndFreesAByteWithItsLastSession)
{
    WorkerShares table(2);
    WorkerShare first(table, 0, {}), second(table, 1, {});
    MacAddress a = routerEndingIn(7), sameByte = {0x02, 0, 0, 0, 0, 7}, b = routerEndingIn(8);
    EXPECT_TRUE(first.takes(a));
    first.began(a);
    EXPECT_FALSE(second.takes(a));
    EXPECT_FALSE(second.takes(sameByte));  // a byte's routers go together
    EXPECT_TRUE(first.takes(sameByte));
    first.began(sameByte);
    EXPECT_TRUE(second.takes(b));
    second.began(b);
    first.ended(a);
    EXPECT_FALSE(second.takes(a)) << "still a session with byte 7";
    first.ended(sameByte);
    // Byte 7 is free; worker 0 now has the fewest bytes.
    EXPECT_TRUE(first.takes(routerEndingIn(7)));
    // A loop of its own takes every router.
    WorkerShare alone;
    EXPECT_TRUE(alone.takes(b));
}

TEST(WorkerShares, TheFilterPassesBroadcastsAndTheOwnedRoutersFramesOnly)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, ends), 0);
    std::bitset<256> owned;
    owned.set(0x10);
    owned.set(0xFF);
    ASSERT_TRUE(passRoutersEndingIn(ends[1], owned));
    const MacAddress server = {0x02, 0, 0, 0, 0, 0x99};
    const MacAddress anyone{};
    const MacAddress halfZero = {0, 0, 0, 0, 0, 1};  // the last two bytes count too
    const MacAddress otherHalfZero = {0, 0, 0, 1, 0, 0};
    struct Case {
        std::vector<uint8_t> bytes;
        bool passes;
    } cases[] = {
        {datagram(routerEndingIn(0x10), server), true},
        {datagram(routerEndingIn(0xFF), server), true},
        {datagram(routerEndingIn(0x11), server), false},
        {datagram(routerEndingIn(0x11), anyone), true},
        {datagram(routerEndingIn(0x11), halfZero), false},
        {datagram(routerEndingIn(0x11), otherHalfZero), false},
        {datagram(routerEndingIn(0x10), anyone, 11), false},  // too short to be a frame
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(send(ends[0], cases[i].bytes.data(), cases[i].bytes.size(), 0), ssize_t(cases[i].bytes.size()));
        uint8_t received[64];
        ssize_t length = recv(ends[1], received, sizeof received, MSG_DONTWAIT);
        EXPECT_EQ(length > 0, cases[i].passes);
    }
    // Owning nothing, a worker still sees every broadcast.
    ASSERT_TRUE(passRoutersEndingIn(ends[1], {}));
    std::vector<uint8_t> broadcast = datagram(routerEndingIn(0x10), anyone), owned10 = datagram(routerEndingIn(0x10), server);
    uint8_t received[64];
    ASSERT_GT(send(ends[0], owned10.data(), owned10.size(), 0), 0);
    EXPECT_LT(recv(ends[1], received, sizeof received, MSG_DONTWAIT), 0);
    ASSERT_GT(send(ends[0], broadcast.data(), broadcast.size(), 0), 0);
    EXPECT_GT(recv(ends[1], received, sizeof received, MSG_DONTWAIT), 0);
    close(ends[0]);
    close(ends[1]);
}
