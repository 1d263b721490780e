/*
 * Checks how memory figures are read from a meminfo text and how a demand is weighed against what
 * is available. The text counts in kB, the figures come back in bytes. The first test writes each
 * sample into the same temporary file and reads it back with readMemoryFigures; the second hands
 * its numbers straight to enoughMemory and compares both the answer and the printed text.
 */
#include "flows/AvailableMemory.h"

#include "tests/support/CapturedOutput.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kib = 1024;

TEST(MemoryFigures, AvailableFallsBackToTheOlderFieldsWithoutMemAvailable)
{
    TemporaryDirectory dir;
    struct Case {
        const char* name;
        const char* meminfo;
        uint64_t total;
        uint64_t available;
    };
    // Without MemAvailable the sum of free, buffers and cached stands in: 60000 + 1000 + 20000 =
    // 81000 kB, with SwapCached left out. A MemAvailable of 0 is an answer, not a missing field,
    // so it must not set off that sum.
    const Case cases[] = {
        {"a kernel of today", "MemTotal:  131072 kB\nMemFree:  1000 kB\nMemAvailable:   90000 kB\nBuffers:  10 kB\nCached:  2000 kB\n",
         131072 * kib, 90000 * kib},
        {"a kernel before MemAvailable", "MemTotal: 131072 kB\nMemFree: 60000 kB\nBuffers: 1000 kB\nCached: 20000 kB\nSwapCached: 5 kB\n",
         131072 * kib, 81000 * kib},
        {"an available figure of 0 stands", "MemTotal: 65536 kB\nMemFree: 100 kB\nMemAvailable: 0 kB\n", 65536 * kib, 0},
        {"nothing readable", "garbage\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(dir / "meminfo", c.meminfo));
        MemoryFigures figures = readMemoryFigures((dir / "meminfo").c_str());
        EXPECT_EQ(figures.total, c.total);
        EXPECT_EQ(figures.available, c.available);
    }
    MemoryFigures missing = readMemoryFigures((dir / "none").c_str());
    EXPECT_EQ(missing.total, 0u);
    EXPECT_EQ(missing.available, 0u);
    // This machine's own figures are plausible.
    MemoryFigures here = readMemoryFigures();
    EXPECT_GT(here.total, here.available);
    EXPECT_GT(here.available, 0u);
}

TEST(MemoryFigures, TooLittleMemoryIsRefusedWithBothFigures)
{
    constexpr uint64_t mib = 1 << 20;
    bool enough = true;
    // The message rounds down to whole MiB, so the extra 300 KiB vanish from it. An amount equal
    // to the need, as below, is enough.
    EXPECT_EQ(capturedOutput([&] { enough = enoughMemory(16 * mib, "the installation needs", 15 * mib + 300 * kib); }),
        "\nFATAL ERROR: the installation needs 16 MiB of memory, 15 MiB available\n");
    EXPECT_FALSE(enough);
    EXPECT_EQ(capturedOutput([&] { enough = enoughMemory(16 * mib, "the installation needs", 16 * mib); }), "");
    EXPECT_TRUE(enough);
}

} // namespace
