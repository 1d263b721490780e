#include "disk/DriveTable.h"
#include "disk/MasterBootRecord.h"
#include "disk/PrepareDisk.h"

#include "tests/support/LoopDevice.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

constexpr uint64_t sector = 512;

std::unique_ptr<LoopDevice> partitionLoop(const std::string& image, uint64_t firstSector, uint64_t sectors)
{
    return std::make_unique<LoopDevice>(image, firstSector * sector, sectors * sector);
}

// A partition of that many sectors whose writes fail past its first 4 MiB,
// as a failing disk's do: its file lies in a tmpfs of that size, mounted in a
// namespace that ends at once and kept alive by the loop device alone.
std::unique_ptr<LoopDevice> failingPartitionLoop(const std::string& mountPoint, uint64_t sectors)
{
    CommandResult result = runCommand(
        "unshare --mount --propagation private sh -ec 'mount -t tmpfs -o size=4m tmpfs \"$1\"; truncate -s "
        + std::to_string(sectors * sector) + " \"$1/p\"; losetup --find --show \"$1/p\"' sh " + shellQuote(mountPoint));
    bool attached = result.exitCode == 0 && result.output.starts_with("/dev/loop");
    return LoopDevice::adopt(attached ? result.output.substr(0, result.output.find('\n')) : "");
}

// A disk image shown as /dev/sda, with its partitions at /dev/sda1 and
// /dev/sda2 where the fixed layout puts them.
class SandboxDisk {
public:
    enum class DataPartition { sound, failing };

    explicit SandboxDisk(uint64_t bytes, DataPartition data = DataPartition::sound,
                         BootFirmware firmware = BootFirmware::bios)
    {
        std::string image = dir_ / "disk.img";
        writeFile(image, "");
        EXPECT_EQ(truncate(image.c_str(), off_t(bytes)), 0);
        options_.deviceNames.emplace_back(image, "/dev/sda");
        uint64_t sectors = bytes / sector;
        // Under UEFI the EFI system partition takes the last 16 MiB on a MiB
        // boundary; the partition in front ends there.
        uint64_t efiStart = (sectors - efiPartitionSectors) / 2048 * 2048;
        if (firmware == BootFirmware::uefi)
            sectors = efiStart;
        if (bytes >= 128ull << 20) {
            loops_.push_back(partitionLoop(image, 1, 65536));
            if (data == DataPartition::failing) {
                std::string mountPoint = dir_ / "failing";
                EXPECT_EQ(mkdir(mountPoint.c_str(), 0700), 0);
                loops_.push_back(failingPartitionLoop(mountPoint, sectors - 65537));
            } else {
                loops_.push_back(partitionLoop(image, 65537, sectors - 65537));
            }
        } else {
            loops_.push_back(partitionLoop(image, 1, sectors - 1));
        }
        if (firmware == BootFirmware::uefi) {
            while (loops_.size() < efiPartitionNumber - 1)
                loops_.push_back(nullptr);
            loops_.push_back(partitionLoop(image, efiStart, efiPartitionSectors));
        }
        for (size_t i = 0; i < loops_.size(); ++i) {
            if (loops_[i])
                options_.deviceNames.emplace_back(loops_[i]->path(), "/dev/sda" + std::to_string(i + 1));
        }
    }
    std::string partitionPath(int number) const { return loops_[size_t(number - 1)]->path(); }
    bool ready() const
    {
        for (const auto& loop : loops_) {
            if (loop && !loop->attached())
                return false;
        }
        return true;
    }
    const SandboxOptions& options() const { return options_; }

private:
    TemporaryDirectory dir_;
    std::vector<std::unique_ptr<LoopDevice>> loops_;
    SandboxOptions options_;
};

InstallTarget sataTarget()
{
    InstallTarget target;
    // The entry is chosen by position, so reordering driveTable changes which drive these tests
    // prepare.
    target.drive = &driveTable[4];
    return target;
}

// The result goes out through prepared, so that a test can assert on it and show the captured text
// as the failure message.
std::string preparedOutput(InstallTarget& target, bool keep, bool& prepared)
{
    testing::internal::CaptureStdout();
    prepared = prepareDisk(target, keep);
    return testing::internal::GetCapturedStdout();
}

bool isMountPoint(const char* path)
{
    std::string mounts = readFile("/proc/self/mounts");
    // The blanks on both sides match a whole field, so a mounted /flash/boot does not count as
    // /flash.
    return mounts.find(std::string(" ") + path + " ") != std::string::npos;
}

// Reading a file (as the snapshot does) moves an access time that lies in the
// past; one a day ahead stays.
time_t accessTime()
{
    // Computed once, so that expectFile compares with the very value makeFile set, however long
    // the test runs.
    static time_t ahead = time(nullptr) + 86400;
    return ahead;
}

// A failed ASSERT leaves just this helper; the calling test goes on.
void makeFile(const char* path, const std::string& content, mode_t mode, uid_t owner, time_t mtime)
{
    ASSERT_TRUE(writeFile(path, content)) << path;
    // Ownership comes before the mode because chown clears the set-user-ID bit, which would lose
    // the 04755 of empty-file. The times come last because writing the content changes them.
    ASSERT_EQ(chown(path, owner, owner + 1), 0);
    ASSERT_EQ(chmod(path, mode), 0);
    utimbuf times {accessTime(), mtime};
    ASSERT_EQ(utime(path, &times), 0);
}

void expectFile(const char* path, const std::string& content, mode_t mode, uid_t owner, time_t mtime)
{
    struct stat st {};
    // lstat does not follow links, so a link that came back as a link would fail the regular file
    // check.
    ASSERT_EQ(lstat(path, &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
    EXPECT_EQ(st.st_uid, owner) << path;
    EXPECT_EQ(st.st_gid, owner + 1) << path;
    EXPECT_EQ(st.st_mtime, mtime) << path;
    EXPECT_EQ(st.st_atime, accessTime()) << path;
    EXPECT_EQ(readFile(path), content) << path;
}

// Links to a file, to nothing, out of the old system and back up into the
// store: each stays what it was.
std::vector<std::pair<const char*, const char*>> storeLinks()
{
    return {{"/flash/rw/store/link", "small"},
            {"/flash/rw/store/gone", "missing"},
            {"/flash/rw/store/absolute", "/tern/store/other"},
            {"/flash/rw/store/up", ".."}};
}

void unmountSystem()
{
    // The inner mount goes first, since /flash is busy while something is mounted below it. On a
    // disk with one file system the first call fails and this is ignored.
    umount("/flash/boot");
    umount("/flash");
}

// A 40000-byte file spans three chunks of the snapshot.
std::string largeContent()
{
    // Counting up gives text in which swapped or repeated chunks show. The loop may overshoot, so
    // the end is cut to exactly 40000 bytes.
    std::string content;
    for (int i = 0; content.size() < 40000; ++i)
        content += std::to_string(i) + ",";
    return content.substr(0, 40000);
}

TEST(PrepareDisk, KeepsTheOldConfigurationAcrossANewDisk)
{
    SandboxDisk disk(200ull << 20);
    if (!disk.ready())
        GTEST_SKIP() << "no loop device could be attached here";
    runInSandbox([] {
        InstallTarget target = sataTarget();
        bool prepared = false;

        // A blank disk holds no system to keep.
        std::string output = preparedOutput(target, true, prepared);
        ASSERT_TRUE(prepared) << output;
        EXPECT_NE(output.find("WARNING: couldn't keep config - couldn't mount file system\n"), std::string::npos);
        EXPECT_NE(output.find("\rFormatting data partition 100%\n"), std::string::npos) << output;
        EXPECT_NE(output.find("\rFormatting boot partition 100%\n"), std::string::npos) << output;
        EXPECT_TRUE(isMountPoint("/flash"));
        EXPECT_TRUE(isMountPoint("/flash/boot"));
        for (const char* path : {"/flash/rw", "/flash/tern", "/flash/tern/etc", "/flash/var", "/flash/var/pdb"}) {
            struct stat st {};
            ASSERT_EQ(stat(path, &st), 0) << path;
            EXPECT_EQ(st.st_mode & 07777, 0755u) << path;
        }

        // Without a store only the branding image is kept.
        ASSERT_EQ(mkdir("/flash/var/pdb/branding", 0755), 0);
        makeFile("/flash/var/pdb/branding/image", "logo", 0644, 0, 1000000000);
        unmountSystem();
        target.nameSet = {{"earlier", false}};
        output = preparedOutput(target, true, prepared);
        ASSERT_TRUE(prepared) << output;
        EXPECT_EQ(output.find("Reading old configuration"), std::string::npos);
        expectFile("/flash/var/pdb/branding/image", "logo", 0644, 0, 1000000000);
        EXPECT_EQ(target.nameSet, (NameSet {{"earlier", false}}));

        // A store with files, an empty directory, links of every kind and a
        // pipe, and the package database beside it.
        ASSERT_EQ(mkdir("/flash/rw/store", 0750), 0);
        ASSERT_EQ(mkdir("/flash/rw/store/empty", 0711), 0);
        ASSERT_EQ(chown("/flash/rw/store/empty", 7, 8), 0);
        makeFile("/flash/rw/store/small", "settings\n", 0640, 123, 1200000000);
        makeFile("/flash/rw/store/large", largeContent(), 0600, 0, 1300000000);
        makeFile("/flash/rw/store/empty-file", "", 04755, 5, 1400000000);
        for (const auto& [path, linkTarget] : storeLinks())
            ASSERT_EQ(symlink(linkTarget, path), 0) << path;
        ASSERT_EQ(mkfifo("/flash/rw/store/pipe", 0600), 0);
        utimbuf emptyTimes {1500000000, 1500000001};
        ASSERT_EQ(utime("/flash/rw/store/empty", &emptyTimes), 0);
        for (const char* name : {"ppp", "dhcp", "vpn", "web", ".hidden"})
            ASSERT_EQ(mkdir((std::string("/flash/var/pdb/") + name).c_str(), 0755), 0);
        ASSERT_TRUE(writeFile("/flash/var/pdb/ppp/enabled", ""));
        ASSERT_TRUE(writeFile("/flash/var/pdb/dhcp/disabled", "user request\n"));
        ASSERT_TRUE(writeFile("/flash/var/pdb/vpn/disabled", "dependency\n"));
        ASSERT_TRUE(writeFile("/flash/var/pdb/.hidden/enabled", ""));
        unmountSystem();

        output = preparedOutput(target, true, prepared);
        ASSERT_TRUE(prepared) << output;
        EXPECT_NE(output.find("Reading old configuration..."), std::string::npos);
        EXPECT_NE(output.find("Writing back old configuration..."), std::string::npos);
        EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
        EXPECT_EQ(target.nameSet, (NameSet {{"dhcp", true}, {"ppp", false}}));
        expectFile("/flash/rw/store/small", "settings\n", 0640, 123, 1200000000);
        expectFile("/flash/rw/store/large", largeContent(), 0600, 0, 1300000000);
        expectFile("/flash/rw/store/empty-file", "", 04755, 5, 1400000000);
        for (const auto& [path, linkTarget] : storeLinks()) {
            char kept[PATH_MAX];
            ssize_t length = readlink(path, kept, sizeof kept);
            EXPECT_EQ(std::string(kept, size_t(length < 0 ? 0 : length)), linkTarget) << path;
        }
        EXPECT_NE(access("/flash/rw/store/pipe", F_OK), 0);
        struct stat st {};
        ASSERT_EQ(stat("/flash/rw/store/empty", &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0711u);
        EXPECT_EQ(st.st_uid, 7u);
        EXPECT_EQ(st.st_mtime, 1500000001);
        ASSERT_EQ(stat("/flash/rw/store", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u);
        EXPECT_NE(access("/flash/var/pdb/ppp", F_OK), 0) << "package directories are not kept";
        unmountSystem();
    }, disk.options());
}

TEST(PrepareDisk, SmallDiskGetsOneFileSystem)
{
    // 64 MiB lies below the 128 MiB limit, so the image has a single partition.
    SandboxDisk disk(64ull << 20);
    if (!disk.ready())
        GTEST_SKIP() << "no loop device could be attached here";
    runInSandbox([] {
        InstallTarget target = sataTarget();
        bool prepared = false;
        std::string output = preparedOutput(target, false, prepared);
        ASSERT_TRUE(prepared) << output;
        EXPECT_NE(output.find("\rFormatting disk 100%\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("partition 100%"), std::string::npos) << output;
        EXPECT_TRUE(isMountPoint("/flash"));
        EXPECT_FALSE(isMountPoint("/flash/boot"));
        EXPECT_EQ(access("/flash/var/pdb", F_OK), 0);
        unmountSystem();
    }, disk.options());
}

// Booted under UEFI (as "/sys/firmware/efi" shows) the disk also gets its
// EFI system partition, formatted FAT; the system partitions are made as
// ever, in front of it. A small disk keeps one system partition.
TEST(PrepareDisk, UefiAddsAFormattedEfiSystemPartition)
{
    for (uint64_t bytes : {200ull << 20, 64ull << 20}) {
        SandboxDisk disk(bytes, SandboxDisk::DataPartition::sound, BootFirmware::uefi);
        if (!disk.ready())
            GTEST_SKIP() << "no loop device could be attached here";
        runInSandbox([bytes] {
            for (const char* folder : {"/sys", "/sys/firmware", "/sys/firmware/efi"})
                mkdir(folder, 0755);
            InstallTarget target = sataTarget();
            bool prepared = false;
            std::string output = preparedOutput(target, false, prepared);
            ASSERT_TRUE(prepared) << output;
            EXPECT_NE(output.find("Formatting EFI system partition..."), std::string::npos) << output;
            bool large = bytes >= 128ull << 20;
            EXPECT_NE(output.find(large ? "\rFormatting data partition 100%\n" : "\rFormatting disk 100%\n"),
                      std::string::npos) << output;
            EXPECT_EQ(isMountPoint("/flash/boot"), large);
            unmountSystem();
        }, disk.options());
        CommandResult check = runCommand("fsck.fat -n -v " + shellQuote(disk.partitionPath(efiPartitionNumber)));
        EXPECT_EQ(check.exitCode, 0) << check.output;
        EXPECT_NE(check.output.find("16 bit entries"), std::string::npos) << check.output;
        EXPECT_EQ(runCommand("e2fsck -fn " + shellQuote(disk.partitionPath(bytes >= 128ull << 20 ? 2 : 1))).exitCode, 0);
    }
}

// A failing disk ends the preparation with its messages: one that does not
// open, and one whose data partition fails while it is formatted, after
// which the boot partition is not formatted as if it were the whole disk.
TEST(PrepareDisk, DiskFailuresEndThePreparation)
{
    SandboxDisk failingData(200ull << 20, SandboxDisk::DataPartition::failing);
    if (!failingData.ready())
        GTEST_SKIP() << "no loop device could be attached here";
    struct Case {
        SandboxOptions options;
        const char* line;
        const char* report;
    };
    const Case cases[] = {
        {{}, "ERROR: could not create partitions\n", "could not open MBR: "},
        {failingData.options(), "ERROR: could not format partitions\n", "failed formatting /dev/sda2: "},
    };
    for (const Case& c : cases) {
        runInSandbox([&c] {
            InstallTarget target = sataTarget();
            bool prepared = true;
            testing::internal::CaptureStderr();
            std::string output = preparedOutput(target, false, prepared);
            std::string reports = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(prepared);
            EXPECT_NE(output.find(c.line), std::string::npos) << output;
            EXPECT_EQ(output.find("Formatting disk"), std::string::npos) << output;
            EXPECT_EQ(output.find("Formatting boot partition"), std::string::npos) << output;
            EXPECT_NE(reports.find(c.report), std::string::npos) << reports;
            EXPECT_FALSE(isMountPoint("/flash"));
        }, c.options);
    }
}

} // namespace
