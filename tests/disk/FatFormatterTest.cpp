#include "disk/FatFormatter.h"

#include "base/Endian.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t sectorSize = FatFormatter::sectorSize;

// An image of that many sectors whose first 32 MiB hold 0xA5 bytes, as if
// an old system had filled them (the rest stays sparse), formatted as a
// partition that starts at sector 2048.
constexpr uint64_t filledBytes = 32ull << 20;

bool formatImage(const std::string& path, uint32_t sectors, FatFormatter::Failure& failure)
{
    uint64_t bytes = uint64_t(sectors) * sectorSize;
    EXPECT_TRUE(writeFile(path, std::string(std::min(bytes, filledBytes), '\xA5')));
    EXPECT_EQ(truncate(path.c_str(), off_t(bytes)), 0);
    int fd = open(path.c_str(), O_RDWR);
    FatFormatter formatter(fd, sectors, 2048, "EFI");
    bool formatted = formatter.format();
    failure = formatter.failure();
    close(fd);
    return formatted;
}

std::string filledPart(const std::string& path)
{
    std::string bytes(filledBytes, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
    close(fd);
    bytes.resize(got < 0 ? 0 : size_t(got));
    return bytes;
}

std::string mtools(const std::string& command, const std::string& image, const std::string& arguments)
{
    CommandResult result = runCommand(command + " -i " + shellQuote(image) + " " + arguments);
    EXPECT_EQ(result.exitCode, 0) << command << " " << arguments << ": " << result.output;
    return result.output;
}

// Each size is checked by dosfstools' fsck and then used through mtools,
// whose geometry check it must pass too: a loader's folders and a file go
// in and come back, and the volume keeps its label.
class FatSizes : public testing::TestWithParam<uint32_t> {};

TEST_P(FatSizes, MakesAFileSystemThatFsckAndMtoolsAccept)
{
    TemporaryDirectory dir;
    std::string image = dir / "esp.img";
    FatFormatter::Failure failure;
    ASSERT_TRUE(formatImage(image, GetParam(), failure));

    CommandResult check = runCommand("fsck.fat -n -v " + shellQuote(image));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_NE(check.output.find("2 FATs, 16 bit entries"), std::string::npos) << check.output;
    EXPECT_NE(check.output.find("2048 hidden sectors"), std::string::npos) << check.output;
    EXPECT_NE(check.output.find(std::to_string(GetParam()) + " sectors total"), std::string::npos) << check.output;

    std::string loader = dir / "loader";
    std::string content(70000, 'L');
    ASSERT_TRUE(writeFile(loader, content));
    mtools("mmd", image, "::/EFI ::/EFI/BOOT");
    mtools("mcopy", image, shellQuote(loader) + " ::/EFI/BOOT/BOOTX64.EFI");
    EXPECT_EQ(mtools("mtype", image, "::/EFI/BOOT/BOOTX64.EFI"), content);
    EXPECT_NE(mtools("mlabel", image, "-s ::").find("Volume label is EFI"), std::string::npos);
    check = runCommand("fsck.fat -n " + shellQuote(image));
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

INSTANTIATE_TEST_SUITE_P(Sectors, FatSizes,
    testing::Values(FatFormatter::smallestSectors, 32768u /* the EFI system partition */, 131073u,
                    FatFormatter::largestSectors),
    [](const auto& test) { return "sectors" + std::to_string(test.param); });

// The data area keeps what it held: only the metadata in front is written,
// and the data area starts on a cluster boundary.
TEST(FatFormatter, WritesOnlyTheMetadata)
{
    TemporaryDirectory dir;
    std::string image = dir / "esp.img";
    FatFormatter::Failure failure;
    ASSERT_TRUE(formatImage(image, 32768, failure));
    std::string bytes = filledPart(image).substr(0, 32768 * sectorSize);
    const uint8_t* boot = reinterpret_cast<const uint8_t*>(bytes.data());
    uint32_t perCluster = boot[13];
    uint32_t dataStart = loadLe16(boot + 14) + 2 * loadLe16(boot + 22) + loadLe16(boot + 17) * 32 / sectorSize;
    EXPECT_EQ(dataStart % perCluster, 0u);
    EXPECT_EQ(bytes.find_first_not_of('\xA5', size_t(dataStart) * sectorSize), std::string::npos)
        << "the data area of a 16 MiB partition lies within the filled part";
    EXPECT_NE(bytes[size_t(dataStart) * sectorSize - 1], '\xA5');
}

TEST(FatFormatter, RefusesSizesOutsideFat16AndReportsFailedWrites)
{
    TemporaryDirectory dir;
    FatFormatter::Failure failure;
    for (uint32_t sectors : {FatFormatter::smallestSectors - 1, FatFormatter::largestSectors + 1}) {
        std::string image = dir / "refused.img";
        EXPECT_FALSE(formatImage(image, sectors, failure)) << sectors;
        EXPECT_EQ(failure, FatFormatter::Failure::size) << sectors;
        EXPECT_EQ(filledPart(image).find_first_not_of('\xA5'), std::string::npos)
            << "nothing may be written";
    }
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    FatFormatter formatter(full, 32768, 0, "EFI");
    EXPECT_FALSE(formatter.format());
    EXPECT_EQ(formatter.failure(), FatFormatter::Failure::write);
    EXPECT_EQ(formatter.failureError(), ENOSPC);
    close(full);
}

} // namespace
