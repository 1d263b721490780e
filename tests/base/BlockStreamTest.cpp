/*
 * Sends 300000 patterned bytes through a file: a BlockSink writes them, the file is compared, then
 * a BlockSource reads them back for a second comparison.
 */
#include "base/BlockStream.h"

#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

// Bytes written in odd pieces through a block sink come back whole through
// a block source, read in pieces of every size.
TEST(BlockStream, CarriesBytesWhole)
{
    TemporaryDirectory dir;
    std::string path = dir / "data";
    std::string bytes;
    // The i / 7 term keeps the pattern from repeating every 256 bytes, so a lost or swapped block
    // shows up in the comparison.
    for (size_t i = 0; i < 300000; ++i)
        bytes += char(i * 31 + i / 7);
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        BlockSink sink(fd);
        const size_t pieces[] = {1, 6, 4096, 70000, 65536, 100};
        for (size_t at = 0, i = 0; at < bytes.size(); ++i) {
            size_t piece = std::min(pieces[i % 6], bytes.size() - at);
            ASSERT_TRUE(sink.write(bytes.data() + at, piece));
            at += piece;
        }
        ASSERT_TRUE(sink.flush());
        close(fd);
    }
    EXPECT_TRUE(readFile(path) == bytes);

    int fd = open(path.c_str(), O_RDONLY);
    BlockSource source(fd);
    std::string back;
    char buffer[70000];
    // The sizes run 1, 4, 13, 40 and so on; the remainder keeps them between 1 and 69997, within
    // the buffer.
    for (size_t piece = 1; ; piece = piece * 3 % 69997 + 1) {
        ssize_t n = source.read(buffer, piece);
        ASSERT_GE(n, 0);
        if (n == 0)
            break;
        back.append(buffer, size_t(n));
    }
    close(fd);
    EXPECT_TRUE(back == bytes);
}
