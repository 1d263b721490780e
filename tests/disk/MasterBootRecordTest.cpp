#include "disk/BootCode.h"
#include "disk/MasterBootRecord.h"

#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <ostream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the given sector, then extends the file with zeros to its full size without using disk
// space for them. With no sector given the disk is blank. A failed assertion leaves only this
// helper, and the calling test runs on.
void makeImage(const std::string& path, uint64_t size, const Bytes& firstSector = {})
{
    ASSERT_TRUE(writeFile(path, std::string(firstSector.begin(), firstSector.end())));
    ASSERT_EQ(truncate(path.c_str(), off_t(size)), 0);
}

Bytes firstSector(const std::string& path)
{
    Bytes sector(512);
    int fd = open(path.c_str(), O_RDONLY);
    // ASSERT macros need a function returning void, so this one records the failure and still
    // returns a sector, all zeros if nothing was read.
    EXPECT_EQ(pread(fd, sector.data(), sector.size(), 0), 512) << path;
    close(fd);
    return sector;
}

// The partition lines of `sfdisk --dump`, without the device names.
std::vector<std::string> dumpedPartitions(const std::string& image)
{
    CommandResult result = runCommand("sfdisk --dump " + shellQuote(image));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> lines;
    std::istringstream text(result.output);
    for (std::string line; std::getline(text, line);) {
        size_t colon = line.find(" : ");
        // Partition lines begin with the image path, and sfdisk's header lines do not.
        if (line.rfind(image, 0) != 0 || colon == std::string::npos)
            continue;
        std::string fields;
        std::istringstream words(line.substr(colon + 3));
        // Removes the padding sfdisk puts after the equals signs: the words "start=", "1," and
        // "size=" become "start=1, size=". A space is added only when the text so far does not end
        // in an equals sign.
        for (std::string word; words >> word;)
            fields += (fields.empty() || fields.back() == '=' ? "" : " ") + word;
        lines.push_back(fields);
    }
    return lines;
}

std::string hexOf(const Bytes& bytes, size_t offset, size_t count)
{
    std::string text;
    char digits[4];
    for (size_t i = offset; i < offset + count; ++i) {
        snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

// The expected boot program area: the program followed by zeros up to byte 446. The program must
// not be longer than that, or the copy would run past the buffer.
Bytes bootCodeArea()
{
    Bytes area(446, 0);
    std::memcpy(area.data(), bootCode, bootCodeSize);
    return area;
}

// A foreign boot program and disk identifier in front of a valid signature.
Bytes foreignSector()
{
    Bytes sector(512);
    // The pattern wraps at 256, giving 3, 10, 17 and so on. It differs from both zeros and the
    // boot program, so an overwritten area shows.
    for (size_t i = 0; i < 446; ++i)
        sector[i] = uint8_t(i * 7 + 3);
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

struct Layout {
    const char* name;
    uint64_t bytes;
    // Expected result of dumpedPartitions(), with its spacing.
    std::vector<std::string> partitions;
    const char* entries; // the two entries, as written byte for byte
};

void PrintTo(const Layout& layout, std::ostream* out)
{
    *out << layout.name;
}

class PartitionLayout : public testing::TestWithParam<Layout> {};

TEST_P(PartitionLayout, MatchesTheFixedTable)
{
    TemporaryDirectory dir;
    std::string image = dir / "disk.img";
    makeImage(image, GetParam().bytes);
    ASSERT_TRUE(writePartitionTable(image.c_str()));
    EXPECT_EQ(dumpedPartitions(image), GetParam().partitions);
    Bytes sector = firstSector(image);
    EXPECT_EQ(hexOf(sector, 446, 32), GetParam().entries);
    // The last two entries stay empty: 32 zero bytes, or 64 hex digits, from offset 478, then the
    // signature at 510.
    EXPECT_EQ(hexOf(sector, 478, 34), std::string(64, '0') + "55aa");
}

// From 128 MiB on, the disk gets two partitions, the first with 65536 sectors. The last partition
// ends with the disk: 65537 + 196607 = 262144 sectors. Three terabytes are 5859375000 sectors,
// more than 32 bits can hold, so the end is capped: 65537 + 4294901758 = 4294967295.
INSTANTIATE_TEST_SUITE_P(Sizes, PartitionLayout, testing::Values(
    Layout {"small64MiB", 64ull << 20, {"start=1, size=131071, type=83, bootable"},
            "80000200" "83f1fefe" "01000000" "ffff0100" "00000000000000000000000000000000"},
    Layout {"justBelowLarge", (128ull << 20) - 512, {"start=1, size=262142, type=83, bootable"},
            "80000200" "83f1fefe" "01000000" "feff0300" "00000000000000000000000000000000"},
    Layout {"exactlyLarge", 128ull << 20,
            {"start=1, size=65536, type=83, bootable", "start=65537, size=196607, type=83"},
            "80000200" "83f1fefe" "01000000" "00000100" "00f1fefe" "83f1fefe" "01000100" "ffff0200"},
    Layout {"threeTerabytesCapped", 3000000000000ull,
            {"start=1, size=65536, type=83, bootable", "start=65537, size=4294901758, type=83"},
            "80000200" "83f1fefe" "01000000" "00000100" "00f1fefe" "83f1fefe" "01000100" "fefffeff"}),
    [](const auto& test) { return std::string(test.param.name); });

// Under UEFI entry 3 is an EFI system partition of 16 MiB at the end of the
// (capped) disk, on a MiB boundary; partitions 1 and 2 keep their starts and
// end in front of it, and the bytes of entry 1 stay as in the BIOS layout.
struct UefiLayout {
    const char* name;
    uint64_t bytes;
    std::vector<std::string> partitions;
    const char* efiEntry; // entry 3, byte for byte
};

void PrintTo(const UefiLayout& layout, std::ostream* out)
{
    *out << layout.name;
}

class UefiPartitionLayout : public testing::TestWithParam<UefiLayout> {};

TEST_P(UefiPartitionLayout, AddsTheEfiSystemPartitionAtTheEnd)
{
    TemporaryDirectory dir;
    std::string image = dir / "disk.img";
    makeImage(image, GetParam().bytes);
    ASSERT_TRUE(writePartitionTable(image.c_str(), BootFirmware::uefi));
    EXPECT_EQ(dumpedPartitions(image), GetParam().partitions);
    Bytes sector = firstSector(image);
    EXPECT_EQ(hexOf(sector, 446, 12), "80000200" "83f1fefe" "01000000");
    EXPECT_EQ(hexOf(sector, 478, 16), GetParam().efiEntry);
    EXPECT_EQ(hexOf(sector, 494, 18), std::string(32, '0') + "55aa");
}

INSTANTIATE_TEST_SUITE_P(Sizes, UefiPartitionLayout, testing::Values(
    UefiLayout {"small64MiB", 64ull << 20,
                {"start=1, size=98303, type=83, bootable", "start=98304, size=32768, type=ef"},
                "00f1fefe" "eff1fefe" "00800100" "00800000"},
    UefiLayout {"exactlyLarge", 128ull << 20,
                {"start=1, size=65536, type=83, bootable", "start=65537, size=163839, type=83",
                 "start=229376, size=32768, type=ef"},
                "00f1fefe" "eff1fefe" "00800300" "00800000"},
    UefiLayout {"unalignedEnd", (200ull << 20) + 3 * 512,
                {"start=1, size=65536, type=83, bootable", "start=65537, size=311295, type=83",
                 "start=376832, size=32768, type=ef"},
                "00f1fefe" "eff1fefe" "00c00500" "00800000"},
    UefiLayout {"threeTerabytesCapped", 3000000000000ull,
                {"start=1, size=65536, type=83, bootable", "start=65537, size=4294866943, type=83",
                 "start=4294932480, size=32768, type=ef"},
                "00f1fefe" "eff1fefe" "0078ffff" "00800000"}),
    [](const auto& test) { return std::string(test.param.name); });

// A disk without room for a 32 MiB partition 1 in front of the EFI system
// partition is refused and left as it was; the BIOS layout still fits it.
TEST(PartitionTable, UefiRefusesADiskTooSmallForAnEfiSystemPartition)
{
    TemporaryDirectory dir;
    std::string image = dir / "disk.img";
    makeImage(image, 48ull << 20, foreignSector());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writePartitionTable(image.c_str(), BootFirmware::uefi));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "could not create partitions: " + image + " holds 50331648 bytes, too few for a boot partition of 32 MiB "
              "and an EFI system partition of 16 MiB\n");
    EXPECT_EQ(firstSector(image), foreignSector());
    EXPECT_TRUE(writePartitionTable(image.c_str()));
}

// A disk installed under UEFI and installed again by a BIOS gets the BIOS
// table whole: no stale EFI system partition over the end of partition 2.
TEST(PartitionTable, ABiosTableOverAUefiOneLeavesNoEfiSystemPartition)
{
    TemporaryDirectory dir;
    std::string bios = dir / "bios.img", again = dir / "again.img";
    makeImage(bios, 128ull << 20);
    makeImage(again, 128ull << 20);
    ASSERT_TRUE(writePartitionTable(bios.c_str()));
    ASSERT_TRUE(writePartitionTable(again.c_str(), BootFirmware::uefi));
    ASSERT_TRUE(writePartitionTable(again.c_str()));
    EXPECT_EQ(firstSector(again), firstSector(bios));
}

TEST(PartitionTable, BlankSectorGetsTheBootProgramAndSignature)
{
    TemporaryDirectory dir;
    std::string image = dir / "disk.img";
    makeImage(image, 64ull << 20);
    ASSERT_TRUE(writePartitionTable(image.c_str()));
    Bytes sector = firstSector(image);
    EXPECT_EQ(Bytes(sector.begin(), sector.begin() + 446), bootCodeArea());
}

TEST(PartitionTable, SignedSectorKeepsItsBootProgramAndRunsTwiceAlike)
{
    TemporaryDirectory dir;
    std::string image = dir / "disk.img";
    Bytes foreign = foreignSector();
    makeImage(image, 128ull << 20, foreign);
    ASSERT_TRUE(writePartitionTable(image.c_str()));
    Bytes once = firstSector(image);
    EXPECT_EQ(Bytes(once.begin(), once.begin() + 446), Bytes(foreign.begin(), foreign.begin() + 446));
    ASSERT_TRUE(writePartitionTable(image.c_str()));
    // The second run meets its own signed sector and must change nothing.
    EXPECT_EQ(firstSector(image), once);
}

TEST(PartitionTable, RefreshedBootProgramIsKeptByTheTable)
{
    TemporaryDirectory dir;
    std::string image = dir / "disk.img";
    Bytes foreign = foreignSector();
    foreign[446] = 0x80; // an old entry that refreshing keeps and the table replaces
    makeImage(image, 128ull << 20, foreign);
    ASSERT_TRUE(refreshBootProgram(image.c_str()));
    Bytes refreshed = firstSector(image);
    EXPECT_EQ(Bytes(refreshed.begin(), refreshed.begin() + 446), bootCodeArea());
    // Refreshing must leave everything from byte 446 on alone, including the old entry and the
    // signature.
    EXPECT_EQ(Bytes(refreshed.begin() + 446, refreshed.end()), Bytes(foreign.begin() + 446, foreign.end()));
    struct stat st {};
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), 128ull << 20) << "the image must not be truncated";

    ASSERT_TRUE(writePartitionTable(image.c_str()));
    Bytes written = firstSector(image);
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 446), bootCodeArea());
    EXPECT_EQ(dumpedPartitions(image).size(), 2u);
}

// A short read has no error number: the report says what the disk holds.
TEST(PartitionTable, UnreadableDisksAreReportedAndLeftAlone)
{
    TemporaryDirectory dir;
    std::string shortImage = dir / "short.img";
    std::string emptyImage = dir / "empty.img";
    ASSERT_TRUE(writeFile(shortImage, std::string(100, 'x')));
    ASSERT_TRUE(writeFile(emptyImage, ""));
    struct Case {
        std::string path;
        std::string report;
    };
    const Case cases[] = {
        {dir / "missing.img", "could not open MBR: No such file or directory\n"},
        {shortImage, "could not read MBR: " + shortImage + " holds only 100 bytes, less than one sector\n"},
        {emptyImage, "could not read MBR: " + emptyImage + " holds only 0 bytes, less than one sector\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(refreshBootProgram(c.path.c_str()));
        EXPECT_FALSE(writePartitionTable(c.path.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report + c.report);
    }
    EXPECT_EQ(readFile(shortImage), std::string(100, 'x'));
    EXPECT_EQ(readFile(emptyImage), "");
}

// The table of a disk past 2 TiB ends at its 2^32 - 1st sector; the user is
// told how much of the disk that is.
TEST(PartitionTable, ADiskPast2TiBIsToldHowMuchOfItTheTableCovers)
{
    TemporaryDirectory dir;
    std::string image = dir / "disk.img";
    for (uint64_t bytes : {0x1FFFFFFFE00ull, 3000000000000ull}) {
        makeImage(image, bytes);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(writePartitionTable(image.c_str()));
        std::string output = testing::internal::GetCapturedStdout();
        if (bytes == 0x1FFFFFFFE00ull) {
            EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
            continue;
        }
        EXPECT_NE(output.find("\nWARNING: the partition table covers only the first 2199023255040 bytes (2 TiB) of "
                              "this disk's 3000000000000; the rest stays unused\n"),
                  std::string::npos)
            << output;
    }
}

TEST(PartitionTable, DiskOfUnknownSizeIsLeftAlone)
{
    testing::internal::CaptureStderr();
    // This device opens and yields zeros for the sector read, but it is no block device, so asking
    // for its size is the step that fails.
    EXPECT_FALSE(writePartitionTable("/dev/zero"));
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("BLKGETSIZE64: ", 0), 0u);
}

} // namespace
