// The server's side of one client's exchanges, frame by frame without
// sockets: the numbering after a broadcast, repeated requests, the empty
// block that ends every file, and silence where the client must keep asking.

#include "network/Messages.h"
#include "network/PeerState.h"
#include "tools/install-server/ClientSession.h"

#include <gtest/gtest.h>

namespace {

// The 0x02 in the first byte marks a locally administered address, which no maker assigns to a
// card.
const MacAddress clientMac = {0x02, 0, 0, 0, 0, 0x01};
const MacAddress serverMac = {0x02, 0, 0, 0, 0, 0x99};

ServedFile fileOf(const std::string& name, size_t size)
{
    ServedFile file;
    file.name = name;
    file.size = size;
    file.data.assign(size, 0);
    for (size_t i = 0; i < size; ++i)
        file.data[i] = uint8_t(i * 7);
    file.script = isConfigurationScriptName(name);
    return file;
}

// The client's side, as the installer keeps it.
struct Client {
    ClientSession session{clientMac, 0};
    PeerState state{0, 0, clientMac, {}};
    ServedContent content;
    ClientFilter filter;
    Frame reply{};
    SessionEvent event{};
    int64_t now = 1000000;

    // Sends a payload (a broadcast resets the client's counters first);
    // whether the server answered with a frame the client accepts.
    bool send(const std::string& payload, bool broadcast = false)
    {
        Frame request{};
        if (broadcast)
            state = PeerState{0, 0, clientMac, {}};
        // The payload is written into the frame first, as its length is an argument for the
        // header.
        fillHeader(state, request, composePayload(request, payload));
        // The broadcast does not count towards the numbering, so the next request is again
        // numbered from a fresh counter.
        if (broadcast)
            state.sent = 0;
        return resend(request);
    }

    bool resend(const Frame& request)
    {
        reply.fill(0);
        content.arrangeLists();
        now += 1000;
        if (!session.handle(request, serverMac, content, filter, now, reply, event))
            return false;
        bool accepted = acceptFrame(state, reply, ssize_t(frameDatagramLength(reply)));
        if (accepted && isZeroMac(state.peerMac))
            state.peerMac = decodeFrameHeader(reply).source;
        return accepted;
    }

    std::string payload() const
    {
        return std::string(reinterpret_cast<const char*>(framePayload(reply)), frameDatagramLength(reply) - frameHeaderSize);
    }
};

TEST(ClientSession, BroadcastRepliesAreFrameOneAndTheNextRequestIsSequenceOneAgain)
{
    Client client;
    client.content.files.push_back(fileOf("setup.scr", 10));
    client.content.offerText = "rack 3";
    client.content.keep = true;
    // The fourth line of the request, "lab01", is what the session later gives as its label.
    ASSERT_TRUE(client.send("DSCV\n6.50\n\nlab01\ni386\n0.0\n", true));
    FrameHeader offer = decodeFrameHeader(client.reply);
    EXPECT_EQ(offer.sequence, 1);
    EXPECT_EQ(offer.acknowledgement, 0);
    EXPECT_EQ(offer.destination, clientMac);
    EXPECT_EQ(client.payload(), "OFFR\nrack 3\nkeep\n");
    EXPECT_EQ(client.session.label(), "lab01");
    EXPECT_EQ(client.event, SessionEvent::offered);

    ASSERT_TRUE(client.send("YACK\n"));
    EXPECT_EQ(decodeFrameHeader(client.reply).sequence, 2);
    EXPECT_EQ(decodeFrameHeader(client.reply).acknowledgement, 1);
    ASSERT_TRUE(client.send("STRT"));
    // The same request walks through a file: first its name and size, then its 10 bytes, then an
    // empty block that ends it. One more RETR finds no further file.
    ASSERT_TRUE(client.send("RETR"));
    EXPECT_EQ(client.payload(), "FILE\nsetup.scr\n10\n");
    ASSERT_TRUE(client.send("RETR"));
    EXPECT_EQ(client.payload().size(), 10u);
    ASSERT_TRUE(client.send("RETR"));
    EXPECT_EQ(client.payload(), "");
    EXPECT_EQ(client.event, SessionEvent::fileDone);
    ASSERT_TRUE(client.send("RETR"));
    EXPECT_FALSE(client.payload().starts_with("FILE"));
    ASSERT_TRUE(client.send("WTRM"));
    EXPECT_EQ(client.payload(), "TERM");
    EXPECT_EQ(client.session.phase(), ClientPhase::finished);
}

TEST(ClientSession, ARepeatedRequestGetsTheVerySameBytes)
{
    Client client;
    client.content.files.push_back(fileOf("system.tpk", 9000));
    client.send("DSCV\na\n\nl\ni386\n0.0\n", true);
    client.send("YACK\n");
    client.send("STRT");
    client.send("RETR");
    Frame request{};
    // Built by hand instead of through send, because send would make a new header for the
    // repetition.
    fillHeader(client.state, request, composePayload(request, "RETR"));
    ASSERT_TRUE(client.resend(request));
    Frame first = client.reply;
    // The reply was lost: the client sends the same bytes, and rejects the
    // same reply if it arrives twice.
    client.state.received -= 1;
    ASSERT_TRUE(client.resend(request));
    EXPECT_EQ(client.reply, first);
    // The server answers here too, but the client has already counted this reply and refuses it.
    EXPECT_FALSE(client.resend(request));
    // One block of 4076 bytes, although the request was handled three times: repeats do not move
    // the file on.
    EXPECT_EQ(client.session.fileBytes(), 4076u);
}

TEST(ClientSession, EveryFileEndsWithAnEmptyBlockEvenOfWholeBlocks)
{
    // A block carries 4076 bytes. 8152 bytes make two full blocks and then the empty one; 8153
    // make three, the last with a single byte.
    for (size_t size : {size_t(0), size_t(1), size_t(4076), size_t(2 * 4076), size_t(2 * 4076 + 1)}) {
        Client client;
        client.content.files.push_back(fileOf("f.tpk", size));
        client.send("DSCV\na\n\nl\ni386\n0.0\n", true);
        client.send("YACK\n");
        client.send("STRT");
        ASSERT_TRUE(client.send("RETR"));
        std::string data;
        for (int blocks = 0;; ++blocks) {
            ASSERT_TRUE(client.send("RETR")) << size;
            // Stops the loop if the empty block never comes; the largest size needs three blocks
            // of data.
            ASSERT_LT(blocks, 5) << size;
            if (client.payload().empty())
                break;
            data += client.payload();
        }
        EXPECT_EQ(data.size(), size);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), client.content.files[0].data.begin(),
                               [](char a, uint8_t b) { return uint8_t(a) == b; }));
    }
}

TEST(ClientSession, DriverRequestsWithoutAPackageOrFromOutsideTheListGoUnanswered)
{
    Client client;
    client.content.drivers.emplace("6.1.0-test", fileOf("6.1.0-test.tpk", 100));
    // The length is given because the payload ends in a zero byte, at which a plain literal would
    // be cut off: 4 letters, a newline, 3 characters and the zero make 9.
    EXPECT_FALSE(client.send(std::string("DRVR\n9.9\0", 9), true));
    EXPECT_EQ(client.event, SessionEvent::noDrivers);
    EXPECT_FALSE(client.send(std::string("DRVR\n9.9\0", 9), true));
    EXPECT_EQ(client.event, SessionEvent::none);  // said once

    ASSERT_TRUE(client.send(std::string("DRVR\n6.1.0-test\0", 16), true));
    EXPECT_EQ(client.payload(), "OFDR");
    // After a driver offer the file can be fetched at once, without YACK and STRT.
    ASSERT_TRUE(client.send("RETR"));
    EXPECT_EQ(client.payload(), "FILE\n6.1.0-test.tpk\n100\n");

    Client stranger;
    // The list names another address, so this client is outside it.
    stranger.filter.macs.push_back(serverMac);
    stranger.content.files.push_back(fileOf("a.tpk", 1));
    EXPECT_FALSE(stranger.send("DSCV\na\n\nl\ni386\n0.0\n", true));
    EXPECT_EQ(stranger.event, SessionEvent::refused);
    // With no addresses listed, the label "l" from the request decides. The earlier refusal does
    // not stick to the session.
    stranger.filter = {{}, {"l"}};
    EXPECT_TRUE(stranger.send("DSCV\na\n\nl\ni386\n0.0\n", true));
}

} // namespace

namespace {

// A client that has been offered an installation of the given files and
// accepted it.
Client acceptedClient(std::initializer_list<size_t> sizes)
{
    Client client;
    const char* names[] = {"first.tpk", "second.tpk", "third.tpk"};
    for (size_t size : sizes)
        client.content.files.push_back(fileOf(names[client.content.files.size()], size));
    client.send("DSCV\n6.50\n\nlab01\ni386\n0.0\n", true);
    client.send("YACK\n");
    return client;
}

} // namespace

TEST(ClientSession, OnlyARouterThatTookItsWholeListIsFinished)
{
    // A WTRM before the installation started is no installer's: unanswered.
    Client early = acceptedClient({10});
    EXPECT_FALSE(early.send("WTRM"));
    EXPECT_EQ(early.session.result(), ClientResult::none);

    // One that stopped asking half-way is let go, but incomplete.
    Client halfway = acceptedClient({10, 10});
    ASSERT_TRUE(halfway.send("STRT"));
    for (int request = 0; request < 3; ++request)
        ASSERT_TRUE(halfway.send("RETR"));  // FILE, data, the empty block
    ASSERT_TRUE(halfway.send("WTRM"));
    EXPECT_EQ(halfway.payload(), "TERM");
    EXPECT_EQ(halfway.event, SessionEvent::finished);
    EXPECT_EQ(halfway.session.result(), ClientResult::incomplete);
    EXPECT_EQ(halfway.session.filesDone(), 1u);

    Client whole = acceptedClient({10, 10});
    ASSERT_TRUE(whole.send("STRT"));
    for (int request = 0; request < 7; ++request)
        ASSERT_TRUE(whole.send("RETR"));  // two files of three replies, then the end of the list
    ASSERT_TRUE(whole.send("WTRM"));
    EXPECT_EQ(whole.session.result(), ClientResult::finished);
    EXPECT_GT(whole.session.ended(), whole.session.started());
}

TEST(ClientSession, ARouterOfItsOwnGetsItsFilesAfterTheCommonOnes)
{
    Client client;
    client.content.files.push_back(fileOf("system.tpk", 10));
    ServedFile& own = client.content.routerFiles.emplace_back(fileOf("rack7.scr", 5));
    RouterFiles byLabel;
    byLabel.label = "lab01";
    byLabel.own = {&own};
    client.content.routers.push_back(byLabel);
    client.send("DSCV\n6.50\n\nlab01\ni386\n0.0\n", true);
    client.send("YACK\n");
    client.send("STRT");
    std::vector<std::string> offered;
    for (int request = 0; request < 7; ++request) {
        ASSERT_TRUE(client.send("RETR"));
        if (client.payload().starts_with("FILE"))
            offered.push_back(client.payload());
    }
    EXPECT_EQ(offered, (std::vector<std::string>{"FILE\nsystem.tpk\n10\n", "FILE\nrack7.scr\n5\n"}));
    EXPECT_EQ(client.session.files()->bytes, 15u);
}

TEST(ClientSession, ARouterThatStartsOverEndsItsFirstInstallationAsIncomplete)
{
    Client client = acceptedClient({10, 10});
    ASSERT_TRUE(client.send("STRT"));
    for (int request = 0; request < 3; ++request)
        ASSERT_TRUE(client.send("RETR"));
    // It rebooted half-way and discovers again.
    EXPECT_FALSE(client.send("DSCV\n6.50\n\nlab01\ni386\n0.0\n", true));
    EXPECT_EQ(client.session.result(), ClientResult::incomplete);
    EXPECT_EQ(client.session.filesDone(), 1u);
    ASSERT_TRUE(client.send("DSCV\n6.50\n\nlab01\ni386\n0.0\n", true));
    EXPECT_EQ(client.event, SessionEvent::offered);
    EXPECT_EQ(client.session.result(), ClientResult::none);
    EXPECT_EQ(client.session.filesDone(), 0u);
}
