// Frame headers, sequence rules and message texts, over plain byte buffers.

#include "network/FrameHeader.h"
#include "network/Messages.h"
#include "network/PeerState.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

const MacAddress client = {0x02, 0, 0, 0x1A, 0x2B, 0x3C};
const MacAddress server = {0x02, 0, 0, 0, 0, 0x99};
const MacAddress other = {0x02, 0, 0, 0, 0, 0x77};
// The all-zero address names no particular receiver: it is the destination of a broadcast and the
// peer address of a state not yet bound to a server.
const MacAddress anyone = {};

size_t setPayload(Frame& frame, const std::string& payload)
{
    return composePayload(frame, payload);
}

Frame frameWith(const MacAddress& source, const MacAddress& destination, uint16_t sequence, uint16_t acknowledgement,
                const std::string& payload)
{
    Frame frame{};
    // The initialisers run from left to right, and the payload is in the frame by the time its
    // length is stored. encodeFrameHeader then fills the first 20 bytes and leaves the payload as
    // it is.
    FrameHeader header{source, destination, uint16_t(setPayload(frame, payload)), sequence, acknowledgement};
    encodeFrameHeader(header, frame);
    return frame;
}

TEST(FrameHeader, FieldsLieLittleEndianAtTheirOffsets)
{
    Frame frame{};
    frame[12] = 0xEE;  // reserved bytes are written as zero
    encodeFrameHeader({client, server, 0x0102, 0x0304, 0x0506}, frame);
    // The addresses fill bytes 0 to 11 and the reserved pair 12 and 13; then come length at 14,
    // sequence at 16 and acknowledgement at 18. Each number has its low byte first, so 0x0102 lies
    // as 02 01.
    const uint8_t expected[20] = {0x02, 0, 0, 0x1A, 0x2B, 0x3C, 0x02, 0, 0, 0, 0, 0x99, 0, 0, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05};
    EXPECT_TRUE(std::equal(expected, expected + 20, frame.begin()));
    FrameHeader back = decodeFrameHeader(frame);
    EXPECT_EQ(back.source, client);
    EXPECT_EQ(back.destination, server);
    EXPECT_EQ(back.length, 0x0102);
    EXPECT_EQ(back.sequence, 0x0304);
    EXPECT_EQ(back.acknowledgement, 0x0506);
}

TEST(PeerState, FillHeaderNumbersEachNewFrameAndAcknowledgesTheLastAccepted)
{
    // Seven frames sent and four received so far: fillHeader raises sent to 8 before using it as
    // the sequence, and copies the received count, 4, as the acknowledgement.
    PeerState state{7, 4, client, server};
    Frame frame{};
    fillHeader(state, frame, 5);
    FrameHeader header = decodeFrameHeader(frame);
    EXPECT_EQ(state.sent, 8u);
    EXPECT_EQ(header.sequence, 8);
    EXPECT_EQ(header.acknowledgement, 4);
    EXPECT_EQ(header.length, 5);
    EXPECT_EQ(header.source, client);
    EXPECT_EQ(header.destination, server);
    // Only the low 16 bits travel.
    state.sent = 0x1FFFF;
    // 0x1FFFF plus one is 0x20000, whose low 16 bits are 0; the counter itself is wider than the
    // header field.
    fillHeader(state, frame, 0);
    EXPECT_EQ(decodeFrameHeader(frame).sequence, 0);
}

struct AcceptCase {
    const char* what;
    PeerState state;
    Frame frame;
    ssize_t length;  // -1: the frame's own datagram length
    bool accepted;
};

TEST(PeerState, AcceptFrameTakesOnlyTheNextFrameOfTheExchange)
{
    // With 3 sent and 5 received, the next frame must have sequence 6 and acknowledge at most 3.
    // The bound rows below vary that frame in its length, addresses or numbers.
    const PeerState bound{3, 5, client, server};
    // Nothing is received yet, so sequence 1 comes next, and a frame for anyone can still be an
    // offer.
    const PeerState unbound{0, 0, client, anyone};
    const AcceptCase cases[] = {
        {"the next frame", bound, frameWith(server, client, 6, 3, "DATA"), -1, true},
        {"20 bytes, length 0", bound, frameWith(server, client, 6, 3, ""), -1, true},
        {"nothing received", bound, frameWith(server, client, 6, 3, "DATA"), -1 - 1000, false},
        {"19 bytes", bound, frameWith(server, client, 6, 3, ""), 19, false},
        {"length field differs", bound, frameWith(server, client, 6, 3, "DATA"), 23, false},
        {"own broadcast back", unbound, frameWith(client, anyone, 1, 0, "DSCV"), -1, false},
        {"for another interface", bound, frameWith(server, other, 6, 3, "DATA"), -1, false},
        {"for anyone once bound", bound, frameWith(server, anyone, 6, 3, "DATA"), -1, false},
        {"for anyone while unbound", unbound, frameWith(server, anyone, 1, 0, "OFFR"), -1, true},
        {"from another server", bound, frameWith(other, client, 6, 3, "DATA"), -1, false},
        {"acknowledges more than sent", bound, frameWith(server, client, 6, 4, "DATA"), -1, false},
        {"acknowledges less than sent", bound, frameWith(server, client, 6, 2, "DATA"), -1, true},
        {"duplicate of the last", bound, frameWith(server, client, 5, 3, "DATA"), -1, false},
        {"one skipped", bound, frameWith(server, client, 7, 3, "DATA"), -1, false},
    };
    for (const AcceptCase& c : cases) {
        PeerState state = c.state;
        Frame frame = c.frame;
        // Since -1 asks for the true datagram length, a failed receive needs another mark: the row
        // with -1001 becomes -1 here. Other values pass unchanged, such as 23 for a frame that is
        // really 24 bytes long.
        ssize_t length = c.length == -1 ? ssize_t(frameDatagramLength(frame)) : c.length < -1 ? -1 : c.length;
        EXPECT_EQ(acceptFrame(state, frame, length), c.accepted) << c.what;
        // An accepted frame moves the counter by exactly one. A refused one must leave it alone,
        // or the genuine next frame would no longer fit.
        EXPECT_EQ(state.received, c.state.received + (c.accepted ? 1 : 0)) << c.what;
    }
}

TEST(PeerState, ShortDatagramClearsTheHeaderAndTheCounterStopsAt65535)
{
    PeerState state{1, 0, client, server};
    // Sequence 1 and acknowledgement 1 both fit the state, so the 10-byte length alone causes the
    // refusal.
    Frame frame = frameWith(server, client, 1, 1, "DATA");
    EXPECT_FALSE(acceptFrame(state, frame, 10));
    // With the header wiped, a caller can't go on to read addresses or numbers that an earlier
    // frame left in the same buffer.
    EXPECT_TRUE(std::all_of(frame.begin(), frame.begin() + 20, [](uint8_t b) { return b == 0; }));
    // After the 65,535th server frame the 16-bit sequence can never be the counter plus one.
    state.received = 65535;
    // 65535 plus one is 65536, which a 16-bit field can't hold. The wrapped value 0, the duplicate
    // 65535 and a restart at 1 are therefore refused alike.
    for (uint16_t sequence : {uint16_t(0), uint16_t(65535), uint16_t(1)}) {
        frame = frameWith(server, client, sequence, 1, "DATA");
        EXPECT_FALSE(acceptFrame(state, frame, ssize_t(frameDatagramLength(frame)))) << sequence;
    }
}

struct OfferCase {
    std::string payload;
    bool taken;
    bool keep;
};

TEST(Messages, OfferLinesDecideWhetherItIsTakenAndWhetherToKeep)
{
    // A line counts only with its line feed: without one after the text the offer is refused,
    // without one after keep it is taken but keep stays false. The text may have 512 characters;
    // at 513 the whole offer is refused.
    const OfferCase cases[] = {
        {"OFFR\nlab\nkeep\n", true, true},
        {"OFFR\nlab\nkeep", true, false},
        {"OFFR\nlab\nreset\n", true, false},
        {"OFFR\nlab\n", true, false},
        {"OFFR\nlab", false, false},
        {"OFFR", false, false},
        {"OFFR\n" + std::string(512, 'x') + "\nkeep\n", true, true},
        {"OFFR\n" + std::string(513, 'x') + "\nkeep\n", false, false},
    };
    for (const OfferCase& c : cases) {
        Frame frame = frameWith(server, client, 1, 0, c.payload);
        std::string text;
        bool keep = false;
        EXPECT_EQ(parseOffer(frame, text, keep), c.taken) << c.payload.substr(0, 20);
        EXPECT_EQ(keep, c.keep) << c.payload.substr(0, 20);
    }
    Frame frame{};
    encodeFrameHeader({server, client, uint16_t(composeOffer(frame, "Lab rack 3", true)), 1, 0}, frame);
    std::string text;
    bool keep = false;
    EXPECT_TRUE(parseOffer(frame, text, keep));
    EXPECT_EQ(text, "Lab rack 3");
    EXPECT_TRUE(keep);
}

struct FileOfferCase {
    std::string payload;
    bool parsed;
    std::string name;
    int32_t size;
};

TEST(Messages, FileOfferGivesNameAndSizeAsTheClientReadsThem)
{
    const FileOfferCase cases[] = {
        {"FILE\nsystem.tpk\n4076\n", true, "system.tpk", 4076},
        {"FILE\nsetup.scr\n0\n", true, "setup.scr", 0},
        {"FILE\nx\n  +12abc\n", true, "x", 12},
        {"FILE\nx\n2147483647\n", true, "x", 2147483647},
        {"FILE\nx\n-0\n", true, "x", 0},
        {"FILE\n" + std::string(100, 'n') + "\n1\n", true, std::string(79, 'n'), 1},
        {"FILE\nr\xc3\xa4t.scr\n1\n", true, "r\xc3\xa4t.scr", 1},
        // Broken: a size out of range or missing, a name that cannot travel,
        // a missing line feed.
        {"FILE\nx\n-1\n", false, "", 0},
        {"FILE\nx\n2147483648\n", false, "", 0},
        {"FILE\nx\n4294967297\n", false, "", 0},
        {"FILE\nx\n99999999999999999999999\n", false, "", 0},
        {"FILE\nx\n\n", false, "", 0},
        {"FILE\nx\n+\n", false, "", 0},
        {"FILE\nbin/kiln\0.scr\n3\n"s, false, "", 0},
        {"FILE\n" + std::string(90, 'n') + std::string(1, '\0') + "\n3\n", false, "", 0},
        {"FILE\nset\tup.scr\n3\n", false, "", 0},
        {"FILE\nsetup.scr\r\n3\n", false, "", 0},
        {"FILE\nsetup\x7f.scr\n3\n", false, "", 0},
        {"FILE\nx\n12", false, "", 0},
        {"FILE\nx", false, "", 0},
    };
    for (const FileOfferCase& c : cases) {
        Frame frame = frameWith(server, client, 2, 1, c.payload);
        std::string name;
        int32_t size = 0;
        ASSERT_EQ(parseFileOffer(frame, name, size), c.parsed) << c.payload;
        if (c.parsed) {
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(size, c.size);
        }
    }
}

TEST(Messages, RequestsCarryTheirTextAndTheZeroByte)
{
    Frame frame{};
    size_t length = composeDriverRequest(frame, "6.1.0-59-amd64");
    EXPECT_EQ(length, 5 + 14 + 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(framePayload(frame)), length), std::string("DRVR\n6.1.0-59-amd64\0", length));
    encodeFrameHeader({client, anyone, uint16_t(length), 1, 0}, frame);
    std::string release;
    ASSERT_TRUE(parseDriverRequest(frame, release));
    EXPECT_EQ(release, "6.1.0-59-amd64");

    frame.fill(0);
    DiscoverRequest sent{"6.50", "", "lab01", "i386", "0.0"};
    length = composeDiscover(frame, sent);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(framePayload(frame)), length), std::string("DSCV\n6.50\n\nlab01\ni386\n0.0\n\0", length));
    encodeFrameHeader({client, anyone, uint16_t(length), 1, 0}, frame);
    DiscoverRequest read;
    ASSERT_TRUE(parseDiscover(frame, read));
    EXPECT_EQ(read.label, "lab01");
    EXPECT_EQ(read.version, "0.0");
    EXPECT_TRUE(payloadBeginsWith(frame, "DSCV"));
    EXPECT_FALSE(payloadBeginsWith(frame, "DRVR"));

    // The accept is a line without the zero byte.
    frame.fill(0);
    length = composeAccept(frame);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(framePayload(frame)), length), "YACK\n");
}

} // namespace
