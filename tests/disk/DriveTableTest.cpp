#include "disk/DriveTable.h"

#include "tests/support/LoopDevice.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

namespace {

// Disks are stand-in image files of 2 MiB shown at the table's names in a
// sandbox whose /dev holds nothing else; an image answers no CD-ROM request.
constexpr size_t standInSize = 2 << 20;

struct DiscoveryCase {
    const char* name;
    std::vector<std::string> devices;
    const char* label;
};

class DriveDiscovery : public testing::TestWithParam<DiscoveryCase> {};

// GoogleTest calls this to show the parameter in its messages, here by its name.
void PrintTo(const DiscoveryCase& c, std::ostream* out)
{
    *out << c.name;
}

TEST_P(DriveDiscovery, TakesTheFirstRowThatOpens)
{
    TemporaryDirectory dir;
    SandboxOptions options;
    for (const std::string& device : GetParam().devices) {
        std::string image = dir / device.substr(5);
        ASSERT_TRUE(writeFile(image, std::string(standInSize, '\0')));
        options.deviceNames.emplace_back(image, device);
    }
    std::string label = GetParam().label;
    runInSandbox([&] {
        InstallTarget target;
        testing::internal::CaptureStdout();
        bool found = findHardDrive(target);
        std::string output = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(found);
        ASSERT_NE(target.drive, nullptr);
        EXPECT_STREQ(target.drive->label, label.c_str());
        EXPECT_EQ(output, "\nLooking for harddrives...\n\nFound harddrive as " + label + " (2 MiB)\n");
    }, options);
}

INSTANTIATE_TEST_SUITE_P(Machines, DriveDiscovery, testing::Values(
    DiscoveryCase {"ideBeforeSata", {"/dev/sda", "/dev/hda"}, "IDE Primary master (disk C)"},
    DiscoveryCase {"sataInOrder", {"/dev/sdc", "/dev/sdb"}, "SATA 2"},
    DiscoveryCase {"virtioOnly", {"/dev/vda"}, "Virtual Disk"},
    DiscoveryCase {"virtioBeforeNvme", {"/dev/nvme0n1", "/dev/vda"}, "Virtual Disk"},
    DiscoveryCase {"nvmeInOrder", {"/dev/nvme2n1", "/dev/nvme1n1"}, "NVMe 2"}),
    [](const auto& test) { return std::string(test.param.name); });

// An installation CD written to a USB stick is a disk like any other; the
// CD-ROM installation names the stick it is mounted from, which is passed
// over even though it comes first.
TEST(DriveDiscovery, PassesOverTheMediumsDevice)
{
    TemporaryDirectory dir;
    ASSERT_TRUE(writeFile(dir / "stick.img", std::string(standInSize, '\0')));
    ASSERT_TRUE(writeFile(dir / "disk.img", std::string(standInSize, '\0')));
    LoopDevice stick(dir / "stick.img");
    LoopDevice disk(dir / "disk.img");
    ASSERT_TRUE(stick.attached() && disk.attached());
    struct stat status {};
    ASSERT_EQ(stat(stick.path().c_str(), &status), 0);
    dev_t medium = status.st_rdev;
    SandboxOptions options;
    options.deviceNames = {{stick.path(), "/dev/sda"}, {disk.path(), "/dev/sdb"}};
    runInSandbox([&] {
        InstallTarget target;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(findHardDrive(target, medium));
        std::string output = testing::internal::GetCapturedStdout();
        ASSERT_NE(target.drive, nullptr);
        EXPECT_STREQ(target.drive->path, "/dev/sdb");
        EXPECT_NE(output.find("Found harddrive as SATA 2 (2 MiB)\n"), std::string::npos) << output;
        target.drive = nullptr;
        EXPECT_TRUE(findHardDrive(target));
        EXPECT_STREQ(target.drive->path, "/dev/sda");
    }, options);
}

TEST(DriveDiscovery, KnownDriveIsNotProbedAgain)
{
    runInSandbox([] {
        InstallTarget target;
        // No device is shown in this sandbox, so a new search would find nothing. The index
        // depends on the table's order and must still name the virtual disk row.
        target.drive = &driveTable[13];
        testing::internal::CaptureStdout();
        EXPECT_TRUE(findHardDrive(target));
        EXPECT_EQ(target.drive, &driveTable[13]);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Found harddrive as Virtual Disk"), std::string::npos);
    });
}

// Runs for the full 20 ticks of the dot printer.
TEST(DriveDiscovery, NoDiskEndsAfterTwentyTicks)
{
    runInSandbox([] {
        InstallTarget target;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(findHardDrive(target));
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(target.drive, nullptr);
        std::string dots = output.substr(strlen("\nLooking for harddrives..."));
        // The position of the first character that is not a dot equals the number of dots printed.
        // One more or less than 20 is accepted.
        size_t count = dots.find_first_not_of('.');
        EXPECT_GE(count, 19u) << output;
        EXPECT_LE(count, 21u) << output;
        EXPECT_EQ(dots.substr(count), "\n\nFATAL ERROR: no harddrives found\n");
    });
}

TEST(PartitionNames, AppendTheDigitWithAPAfterADigit)
{
    EXPECT_STREQ(partitionName("/dev/sda", 1).text, "/dev/sda1");
    EXPECT_STREQ(partitionName("/dev/xvda", 2).text, "/dev/xvda2");
    EXPECT_STREQ(partitionName("/dev/nvme0n1", 1).text, "/dev/nvme0n1p1");
    EXPECT_STREQ(partitionName("/dev/nvme3n1", 2).text, "/dev/nvme3n1p2");
}

} // namespace
