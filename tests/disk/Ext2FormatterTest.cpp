/*
 * Drives the formatter step by step on sparse files and special devices, and checks its progress,
 * its writes and the way it fails. A run is a loop over step(), which returns a progress value
 * until it returns finished or failed. After a failure the formatter itself holds the cause, the
 * error number and the count of blocks written.
 */
#include "disk/Ext2Formatter.h"

#include "base/FileDescriptor.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

TEST(Ext2Formatter, WritesForwardOneBlockPerStep)
{
    TemporaryDirectory dir;
    std::string image = dir / "fs.img";
    ASSERT_TRUE(writeFile(image, ""));
    // The file is extended without writing data, so it takes almost no disk space. It holds 16383
    // blocks, one short of 64 MiB.
    ASSERT_EQ(truncate(image.c_str(), 16383 * 4096), 0);
    FileDescriptor device = FileDescriptor::open(image.c_str(), O_RDWR);
    ASSERT_TRUE(device);
    Ext2Formatter formatter(device.get(), 16383 * 4096, "system", 0, true);
    EXPECT_EQ(formatter.totalBlocksToWrite(), 1162u);
    int last = 0;
    off_t position = 0;
    for (;;) {
        uint32_t before = formatter.blocksWritten();
        int progress = formatter.step();
        // A step may write nothing. The difference is unsigned, so a falling count would wrap to a
        // huge value and fail as well.
        ASSERT_LE(formatter.blocksWritten() - before, 1u);
        // The test shares the formatter's descriptor and thus its file offset, which shows where
        // the last write ended.
        off_t now = lseek(device.get(), 0, SEEK_CUR);
        ASSERT_GE(now, position);
        position = now;
        if (progress == ProgressTask::finished)
            break;
        ASSERT_GE(progress, last);
        ASSERT_LE(progress, 100);
        last = progress;
    }
    EXPECT_EQ(formatter.blocksWritten(), 1162u);
    // Together with the checks in the loop this shows a single forward pass: 1162 blocks end at
    // byte 4759552, with none skipped or written twice.
    EXPECT_EQ(position, off_t(1162) * 4096);
}

int runToTheEnd(Ext2Formatter& formatter)
{
    for (;;) {
        int progress = formatter.step();
        if (progress == ProgressTask::finished || progress == ProgressTask::failed)
            return progress;
    }
}

// Each failure ends the run at once with its cause kept for the caller's
// report and nothing printed: /dev/full refuses the first write, /dev/null
// takes writes but cannot flush them, and a file size limit refuses the
// write past block 40 as a full or failing disk would.
TEST(Ext2Formatter, FailuresEndTheRunWithTheirCause)
{
    TemporaryDirectory dir;
    std::string image = dir / "limited.img";
    ASSERT_TRUE(writeFile(image, ""));
    struct Case {
        const char* device;
        rlim_t fileSizeLimit;
        Ext2Formatter::Failure failure;
        int error;
        uint32_t blocksWritten;
    } cases[] = {
        {"/dev/full", RLIM_INFINITY, Ext2Formatter::Failure::write, ENOSPC, 0},
        {"/dev/null", RLIM_INFINITY, Ext2Formatter::Failure::flush, EINVAL, 16},
        {image.c_str(), 40 * 4096, Ext2Formatter::Failure::write, EFBIG, 40},
    };
    // By default this signal kills a process that writes past its file size limit. Ignored, the
    // write fails with EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);
    for (const Case& c : cases) {
        FileDescriptor device = FileDescriptor::open(c.device, O_RDWR);
        ASSERT_TRUE(device) << c.device;
        // The claimed size is 1 GiB whatever the device really holds, so the size check passes and
        // the device itself causes the failure.
        Ext2Formatter formatter(device.get(), 1ull << 30, "system", 0, true);
        struct rlimit saved {};
        getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit limit = saved;
        // Only the soft limit is lowered, since an unprivileged process could not raise the hard
        // limit again.
        limit.rlim_cur = c.fileSizeLimit;
        setrlimit(RLIMIT_FSIZE, &limit);
        testing::internal::CaptureStderr();
        int result = runToTheEnd(formatter);
        std::string printed = testing::internal::GetCapturedStderr();
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(result, ProgressTask::failed) << c.device;
        EXPECT_EQ(formatter.failure(), c.failure) << c.device;
        EXPECT_EQ(formatter.failureError(), c.error) << c.device;
        EXPECT_EQ(formatter.blocksWritten(), c.blocksWritten) << c.device;
        EXPECT_EQ(printed, "") << c.device;
    }
    signal(SIGXFSZ, SIG_DFL);
}

TEST(Ext2Formatter, RefusesFewerThanSixteenBlocks)
{
    FileDescriptor device = FileDescriptor::open("/dev/null", O_RDWR);
    // The second size is 65535 bytes, one short of 16 blocks, so the partial block must not be
    // counted.
    for (uint64_t bytes : {uint64_t(0), uint64_t(15 * 4096 + 4095)}) {
        Ext2Formatter formatter(device.get(), bytes, "system", 0, true);
        EXPECT_EQ(formatter.step(), ProgressTask::failed) << bytes;
        EXPECT_EQ(formatter.failure(), Ext2Formatter::Failure::tooSmall);
        EXPECT_EQ(formatter.blocksWritten(), 0u);
    }
}

TEST(Ext2Formatter, SparseGroupsArePowersOfThreeFiveAndSeven)
{
    for (uint32_t group : {0u, 1u, 3u, 5u, 7u, 9u, 25u, 27u, 49u, 81u, 125u, 243u, 343u, 2401u})
        EXPECT_TRUE(isSparseGroup(group)) << group;
    // Products of different primes, such as 15, 21 and 175, must be refused, as must 2400, the
    // neighbour of 7 to the fourth power.
    for (uint32_t group : {2u, 4u, 6u, 8u, 10u, 15u, 21u, 35u, 45u, 63u, 100u, 175u, 2400u})
        EXPECT_FALSE(isSparseGroup(group)) << group;
}

} // namespace
