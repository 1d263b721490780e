// The client's exchanges against a scripted server over real UDP sockets in
// a private network namespace, with a clock that the peer drives: every
// time-out of the protocol passes at once, and is counted.

#include "network/ClientSteps.h"
#include "network/Datagram.h"
#include "network/InstallLink.h"
#include "network/Messages.h"
#include "tests/network/ScriptedPeer.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

using namespace std::string_literals;

const MacAddress client = {0x02, 0, 0, 0x1A, 0x2B, 0x3C};
const MacAddress server = {0x02, 0, 0, 0, 0, 0x99};
const MacAddress anyone = {};

// Takes the length of the whole datagram, which must be at least the header size because the
// subtraction is unsigned.
std::string payloadOf(const Frame& frame, size_t length)
{
    return std::string(reinterpret_cast<const char*>(framePayload(frame)), length - frameHeaderSize);
}

// A server that answers each new request of a bound client with the next of
// its payloads, repeats its last reply for a repeated request, and falls
// silent when its payloads run out.
struct PayloadServer {
    std::vector<std::string> payloads;
    size_t next = 0;
    uint16_t sequence = 1;  // its offer was frame 1
    // No 16-bit sequence equals -1, so the first request always counts as new.
    int lastRequest = -1;
    std::vector<uint8_t> lastReply;

    std::vector<std::vector<uint8_t>> operator()(const Frame& request, size_t)
    {
        FrameHeader header = decodeFrameHeader(request);
        // Tested before the payloads are checked for running out, so the last reply can still be
        // repeated after the list is used up.
        if (header.sequence == lastRequest)
            return {lastReply};
        if (next == payloads.size())
            return {};
        lastRequest = header.sequence;
        // The sequence is raised first, so the first reply is frame 2, the one a client bound by
        // bindToServer expects. It acknowledges the request it answers.
        lastReply = frameBytes(server, client, ++sequence, header.sequence, payloads[next++]);
        return {lastReply};
    }
};

class Protocol : public ::testing::Test {
protected:
    // Runs before the first fixture object exists, so the sockets of peer and link are opened
    // inside the private namespace.
    static void SetUpTestSuite() { privateNetwork = enterPrivateNetwork(); }

    void SetUp() override
    {
        ASSERT_TRUE(privateNetwork) << "needs root for a private network namespace";
        link.interfaces.push_back(loopbackClientInterface(client));
        ASSERT_TRUE(link.interfaces[0]->socket.valid());
    }

    // The state right after a server's first frame of an exchange.
    void bindToServer()
    {
        link.selected = 0;
        // Nothing sent and one frame received: the client's next request gets sequence 1, and the
        // server's next frame must be number 2.
        link.state = PeerState{0, 1, client, server};
        startTransfer(link);
    }

    static bool privateNetwork;
    ScriptedPeer peer;
    // The link uses the peer as its clock, so peer has to be declared first: it is then built
    // before the link and destroyed after it.
    InstallLink link{peer};
};

bool Protocol::privateNetwork = false;

TEST_F(Protocol, WaitForReplyTakesOnlyANonEmptyTaggedFrameForThisInterface)
{
    // Only the last reply is fit to be taken, and it has sequence 1 like most of those before it.
    // It can pass only if no dropped frame has used up that number, not even the empty one that
    // satisfies the sequence rules.
    peer.script = [](const Frame&, size_t) {
        return std::vector<std::vector<uint8_t>>{
            frameBytes(server, client, 1, 0, ""),          // passes the sequence rules, but is empty
            frameBytes(server, anyone, 1, 0, "OFFR\na\n"),  // for anyone
            frameBytes(server, client, 1, 0, "OFDR"),       // another tag
            frameBytes(server, client, 2, 0, "OFFR\nb\n"),  // not the exchange's first frame
            frameBytes(server, client, 1, 1, "OFFR\nc\n"),  // acknowledges a frame never sent
            frameBytes(server, client, 1, 0, "OFFR\nd\n"),
        };
    };
    // Queued ahead of every scripted reply and a valid offer in tag, addresses and numbers; only
    // its source port speaks against it.
    peer.send(frameBytes(server, client, 1, 0, "OFFR\nfrom a foreign port\n"), 5001);
    Frame frame{};
    broadcastFrame(link, frame, composePayload(frame, "DSCV\n"));
    ASSERT_EQ(peer.requests.size(), 0u);  // the peer reads the broadcast when the client waits
    ASSERT_TRUE(waitForReply(link, frame, tag::offer));
    EXPECT_EQ(payloadOf(frame, frameDatagramLength(frame)), "OFFR\nd\n");
    EXPECT_EQ(link.selected, 0);
    EXPECT_EQ(link.state.peerMac, server);
    // The broadcast went out with sequence 1 but isn't counted as sent, so the first frame to the
    // chosen server has sequence 1 again. This is also why the reply acknowledging 1 was refused.
    EXPECT_EQ(link.state.sent, 0u);
    EXPECT_EQ(link.state.received, 1u);
    FrameHeader sent = decodeFrameHeader(*reinterpret_cast<const Frame*>(peer.requests[0].data()));
    EXPECT_EQ(sent.sequence, 1);
    EXPECT_EQ(sent.acknowledgement, 0);
    EXPECT_EQ(sent.destination, anyone);
}

TEST_F(Protocol, AllWaitsAfterOneBroadcastShareOneSecond)
{
    Frame frame{};
    int64_t started = peer.now();
    broadcastFrame(link, frame, composePayload(frame, "DRVR\n"));
    EXPECT_FALSE(waitForReply(link, frame, tag::driverOffer));
    EXPECT_EQ(peer.now() - started, 1000000);
    // The deadline belongs to the broadcast and not to the wait. It has passed already, so this
    // second wait adds no time; a second of its own would make the difference 2000000.
    EXPECT_FALSE(waitForReply(link, frame, tag::driverOffer));
    EXPECT_EQ(peer.now() - started, 1000000);
}

TEST_F(Protocol, ExchangeSkipsADuplicateAndRepeatsTheSameRequestBytes)
{
    bindToServer();
    // The first reply repeats number 1, which the state counts as received, and has to be skipped
    // without ending the exchange. The second is number 2 and acknowledges the request.
    peer.script = [](const Frame& request, size_t) {
        uint16_t sequence = decodeFrameHeader(request).sequence;
        return std::vector<std::vector<uint8_t>>{frameBytes(server, client, 1, 0, "OFDR"),  // the frame already taken
                                                 frameBytes(server, client, 2, sequence, "FILE\nd.tpk\n0\n")};
    };
    Frame request{}, reply{};
    fillHeader(link.state, request, composePayload(request, tag::retrieve));
    // The payload has 5 + 6 + 2 = 13 bytes, and the result includes the 20-byte header.
    EXPECT_EQ(exchange(peer, *link.interfaces[0], link.state, request, reply, 20000, 3), ssize_t(frameHeaderSize + 13));
    EXPECT_EQ(link.state.received, 2u);

    // Without a script the peer still records requests but answers none.
    peer.script = nullptr;
    peer.requests.clear();
    int64_t started = peer.now();
    EXPECT_EQ(exchange(peer, *link.interfaces[0], link.state, request, reply, 20000, 3), -1);
    EXPECT_EQ(peer.now() - started, 3 * 20000);
    ASSERT_EQ(peer.requests.size(), 3u);
    // A repeat keeps its sequence number, by which a server can tell it from a new request and
    // send its last reply again.
    EXPECT_EQ(peer.requests[0], peer.requests[2]);
}

TEST_F(Protocol, SilenceWhenAskingForTheNextFileIsALostServerNotTheEndOfTheList)
{
    bindToServer();
    int64_t started = peer.now();
    // Nothing answers, so the request goes out 300 times at 20 ms each, six virtual seconds. The
    // result must be lost: taken for the end of the list, a dead server would look like a finished
    // installation.
    EXPECT_EQ(openNextFile(*link.transfer), NextFile::lost);
    EXPECT_EQ(peer.requests.size(), 300u);
    EXPECT_EQ(peer.now() - started, 300 * 20000);
}

struct FileCase {
    const char* what;
    std::vector<std::string> payloads;
    NextFile next;
    std::string data;     // what readFileData hands out before it ends
    int end;              // its last result: 0 or -1
    int64_t silence = 0;  // virtual microseconds spent waiting in vain
};

TEST_F(Protocol, FilesEndWithAnEmptyBlockAndMustMatchTheirSize)
{
    std::string block(4076, 'b');
    const FileCase cases[] = {
        {"empty block right after FILE", {"FILE\nempty\n0\n", ""}, NextFile::offered, "", 0},
        {"whole blocks", {"FILE\nw\n8152\n", block, block, ""}, NextFile::offered, block + block, 0},
        {"partial last block", {"FILE\np\n4081\n", block, "12345", ""}, NextFile::offered, block + "12345", 0},
        {"shorter than offered", {"FILE\ns\n10\n", "12345", ""}, NextFile::offered, "12345", -1},
        {"longer than offered", {"FILE\nl\n3\n", "12345"}, NextFile::offered, "", -1},
        {"server gone during the file", {"FILE\ng\n10\n", "12345"}, NextFile::offered, "12345", -1, 300 * 30000},
        {"no further file", {"DONE"}, NextFile::listEnded, "", 0},
        {"another reply than FILE", {"X"}, NextFile::listEnded, "", 0},
        // Hostile or confused servers: none of these ends the list.
        {"NUL in the name", {"FILE\nbin/kiln\0.scr\n3\n"s, "abc", ""}, NextFile::broken, "", 0},
        {"control byte in the name", {"FILE\netc/version\x01.scr\n3\n", "abc", ""}, NextFile::broken, "", 0},
        {"size -1", {"FILE\nx\n-1\n"}, NextFile::broken, "", 0},
        {"size 2^31", {"FILE\nx\n2147483648\n", "abc", ""}, NextFile::broken, "", 0},
        {"size 2^32 + 3", {"FILE\nx\n4294967299\n", "abc", ""}, NextFile::broken, "", 0},
        {"size without its line feed", {"FILE\nx\n1"}, NextFile::broken, "", 0},
        {"name without its line feed", {"FILE\nx"}, NextFile::broken, "", 0},
        {"FILE alone", {"FILE"}, NextFile::broken, "", 0},
        {"empty reply where an offer belongs", {""}, NextFile::broken, "", 0},
    };
    for (const FileCase& c : cases) {
        bindToServer();
        PayloadServer responder{c.payloads};
        peer.script = std::ref(responder);
        ASSERT_EQ(openNextFile(*link.transfer), c.next) << c.what;
        if (c.next != NextFile::offered) {
            EXPECT_EQ(link.transfer->name, "") << c.what;
            continue;
        }
        std::string data;
        uint8_t buffer[1000];
        int64_t started = peer.now();
        int count;
        while ((count = readFileData(*link.transfer, buffer, sizeof buffer)) > 0)
            data.append(reinterpret_cast<char*>(buffer), size_t(count));
        EXPECT_EQ(count, c.end) << c.what;
        EXPECT_EQ(data, c.data) << c.what;
        EXPECT_EQ(peer.now() - started, c.silence) << c.what;
    }
}

TEST_F(Protocol, DiscoveryDropsBadOffersAndStartsAgainWhenTheAcceptIsNotAnswered)
{
    int broadcasts = 0;
    int accepts = 0;
    peer.script = [&](const Frame& request, size_t length) {
        std::string payload = payloadOf(request, length);
        FrameHeader header = decodeFrameHeader(request);
        if (payload.starts_with("DSCV")) {
            // The first broadcast gets two unusable offers, one too long and one without a line
            // feed. From the second on, the 512-character offer is good. Its accept is sent five
            // times in vain, so a third broadcast follows, and the sixth accept is answered.
            ++broadcasts;
            return std::vector<std::vector<uint8_t>>{
                frameBytes(server, client, 1, 0, "OFFR\n" + std::string(513, 'x') + "\nkeep\n"),
                frameBytes(server, client, 1, 0, broadcasts == 1 ? "OFFR\nno line feed" : "OFFR\n" + std::string(512, 'y') + "\nkeep\n")};
        }
        // The first discovery's accept goes unanswered, all five times.
        if (payload == "YACK\n" && ++accepts > 5)
            return std::vector<std::vector<uint8_t>>{frameBytes(server, client, 2, header.sequence, "OKAY")};
        // An empty list means silence. The type is spelled out because all returns of a lambda
        // without a declared return type must agree.
        return std::vector<std::vector<uint8_t>>{};
    };
    EXPECT_TRUE(discoverServer(link, "6.50", "", "lab01"));
    EXPECT_EQ(broadcasts, 3);
    EXPECT_EQ(accepts, 6);
    // The counters belong to the last discovery alone: one accept sent, and the offer and OKAY
    // received. The five unanswered accepts leave no trace.
    EXPECT_EQ(link.state.sent, 1u);
    EXPECT_EQ(link.state.received, 2u);
    ASSERT_TRUE(link.transfer);
    std::string first = payloadOf(*reinterpret_cast<const Frame*>(peer.requests[0].data()), peer.requests[0].size());
    EXPECT_EQ(first, std::string("DSCV\n6.50\n\nlab01\ni386\n0.0\n\0", 27));
}

TEST_F(Protocol, TerminationResendsTheSameWaitEverySecondUntilTerm)
{
    bindToServer();
    int waits = 0;
    peer.script = [&](const Frame& request, size_t) {
        uint16_t sequence = decodeFrameHeader(request).sequence;
        // Both BUSY replies have number 2, so the second is a duplicate; TERM follows as number 3.
        if (++waits < 3)
            return std::vector<std::vector<uint8_t>>{frameBytes(server, client, 2, sequence, "BUSY")};
        return std::vector<std::vector<uint8_t>>{frameBytes(server, client, 3, sequence, "TERM")};
    };
    int64_t started = peer.now();
    EXPECT_TRUE(awaitTermination(link, -1));
    EXPECT_EQ(waits, 3);
    // Each of the two BUSY rounds lasts its full second, while TERM ends the third at once.
    EXPECT_EQ(peer.now() - started, 2 * 1000000);
    EXPECT_EQ(peer.requests[0], peer.requests[2]);
}

TEST_F(Protocol, ReceiveConsumesForeignPortsAndCutsLongDatagrams)
{
    NetInterface& interface = *link.interfaces[0];
    Frame frame;
    peer.send(std::vector<uint8_t>(30, 1), 5001);
    peer.send(std::vector<uint8_t>(5000, 2));
    // Cleared so that an old error can't pass for the EPROTO expected below.
    errno = 0;
    // The foreign datagram is reported as an error but is gone from the queue, or the next call
    // would meet it again and never reach the peer's.
    EXPECT_EQ(receiveDatagram(interface, frame), -1);
    EXPECT_EQ(errno, EPROTO);
    // The 5000 bytes are cut to the 4096 of a Frame, and the rest is dropped with the datagram, so
    // the queue is empty afterwards.
    EXPECT_EQ(receiveDatagram(interface, frame), 4096);
    EXPECT_EQ(receiveDatagram(interface, frame), -1);
    EXPECT_EQ(errno, EAGAIN);
}

// Interfaces made with ip(8) inside the test's own namespace.
void run(const std::string& command)
{
    // A fatal failure returns from this function only; the calling test goes on to its next check.
    ASSERT_EQ(system(command.c_str()), 0) << command;
}

uint32_t addressOf(const char* name)
{
    FileDescriptor control(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    // Copied without its zero byte, which the cleared structure supplies; the name must therefore
    // be shorter than ifr_name.
    memcpy(request.ifr_name, name, strlen(name));
    if (ioctl(control.get(), SIOCGIFADDR, &request) < 0)
        return 0xFFFFFFFF;
    return ntohl(reinterpret_cast<sockaddr_in*>(&request.ifr_addr)->sin_addr.s_addr);
}

// Scans meet no socket of the fixture's, which would hold port 5000.
class Scan : public ::testing::Test {
protected:
    // Enters a fresh namespace of its own, in which the loopback is the only interface until the
    // test adds others.
    static void SetUpTestSuite() { privateNetwork = enterPrivateNetwork(); }
    void SetUp() override { ASSERT_TRUE(privateNetwork) << "needs root for a private network namespace"; }
    static bool privateNetwork;
};

bool Scan::privateNetwork = false;

TEST_F(Scan, FindsEveryInterfaceWithAHardwareAddressAndRebuildsOnThe60thBroadcast)
{
    std::string onlyLoopback = testing::TempDir() + "net-dev-lo";
    std::ofstream(onlyLoopback) << "Inter-|   Receive\n face |bytes\n    lo: 0 0 0 0\n";
    EXPECT_TRUE(scanInterfaces(onlyLoopback.c_str()).empty());
    EXPECT_TRUE(scanInterfaces("/nonexistent/dev").empty());
    EXPECT_TRUE(scanInterfaces().empty());  // only the loopback so far

    run("ip link add name sa type veth peer name sb && ip addr add 10.9.0.1/24 dev sa");
    InterfaceList interfaces = scanInterfaces();
    // Both ends of the pair are listed, though only sa was given an address.
    ASSERT_EQ(interfaces.size(), 2u);
    EXPECT_EQ(addressOf("sa"), 0x0A090001u);
    // The kernel keeps no 0.0.0.0 address; setting it gives sb the IPv4
    // state that broadcasts need, and sb is in the list.
    EXPECT_EQ(addressOf("sb"), 0xFFFFFFFFu);
    for (auto& interface : interfaces) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        getsockname(interface->socket.get(), reinterpret_cast<sockaddr*>(&local), &length);
        EXPECT_EQ(ntohs(local.sin_port), protocolPort);
        EXPECT_FALSE(isZeroMac(interface->mac));
    }
    FileDescriptor control(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    memcpy(request.ifr_name, "sb", 3);
    ASSERT_EQ(ioctl(control.get(), SIOCGIFFLAGS, &request), 0);
    // The ip command never brought sb up, so both flags are the work of the scan.
    EXPECT_TRUE(request.ifr_flags & IFF_UP);
    EXPECT_TRUE(request.ifr_flags & IFF_PROMISC);

    // The 60th broadcast finds what appeared since the last scan.
    InstallLink link;
    link.interfaces = std::move(interfaces);
    Frame frame{};
    size_t length = composePayload(frame, "DRVR\n");
    // Stops one short of the rescan. The new pair is made after that, so only the 60th broadcast
    // can find it; the list then grows from 2 to 4 and the count starts again at 0.
    for (int i = 0; i < 59; ++i)
        broadcastFrame(link, frame, length);
    run("ip link add name sc type veth peer name sd");
    EXPECT_EQ(link.interfaces.size(), 2u);
    broadcastFrame(link, frame, length);
    EXPECT_EQ(link.interfaces.size(), 4u);
    EXPECT_EQ(link.broadcasts, 0u);
}

} // namespace
