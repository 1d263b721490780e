// The message in which a worker tells its parent where one router stands:
// every field comes back, and a cut or padded message is refused.

#include "tools/install-server/RouterSnapshot.h"
#include "tools/install-server/ServerProgress.h"

#include <gtest/gtest.h>

TEST(RouterSnapshot, ComesBackWholeAndRefusesACutOrPaddedMessage)
{
    RouterSnapshot sent;
    sent.mac = {0x02, 0, 0, 0x1A, 0x2B, 0x3C};
    sent.label = "rack3-07\n\x1b[2J";
    sent.version = "6.51beta2";
    sent.release = "6.1.0-test-amd64";
    sent.phase = ClientPhase::installing;
    sent.result = ClientResult::quiet;
    sent.file = "system.tpk";
    sent.fileBytes = 4076;
    sent.fileSize = uint64_t(1) << 33;
    sent.filesDone = 2;
    sent.filesTotal = 3;
    sent.bytes = 123456789012;
    sent.bytesTotal = 223456789012;
    sent.resends = 7;
    sent.started = 1799089584333357;
    sent.ended = 1799089594333357;
    sent.lastHeard = 1799089590000000;
    std::vector<uint8_t> message = encodeSnapshot(sent);
    RouterSnapshot received;
    ASSERT_TRUE(decodeSnapshot(message.data(), message.size(), received));
    EXPECT_EQ(received, sent);
    for (size_t length = 0; length < message.size(); ++length)
        EXPECT_FALSE(decodeSnapshot(message.data(), length, received)) << length;
    message.push_back(0);
    EXPECT_FALSE(decodeSnapshot(message.data(), message.size(), received));
}

TEST(RouterSnapshot, AFinalLineGivesNoTimeToARouterNeverOffered)
{
    RouterSnapshot drivers;
    drivers.mac = {0x02, 0, 0, 0, 0, 0x07};
    const int64_t now = 1799089584333357;
    EXPECT_EQ(finalLine(drivers, now), "02:00:00:00:00:07 - drivers 0 files 0 bytes (never offered an installation)");
    RouterSnapshot offered = drivers;
    offered.started = now - 2500000;
    offered.phase = ClientPhase::installing;
    offered.bytes = 5000000;
    EXPECT_EQ(finalLine(offered, now), "02:00:00:00:00:07 - installing 0 files 5000000 bytes in 2.50 s 2.0 MB/s");
}
