#include "packages/child/InstallChild.h"
#include "packages/transaction/FileTransaction.h"

#include "tests/packages/CraftedPackage.h"
#include "tests/packages/InstallFeeding.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>

namespace {

// Repeatable bytes that hardly compress, so a package's size stays close to that of its content
// and limits on disk space or cut points work as intended.
std::string noise(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t state = 88172645u;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    return bytes;
}

// Lays out a part by hand: a two-byte type, a four-byte length, both with the low byte first, then
// the data. rawPart(16, "i386") starts with the bytes 10 00 04 00 00 00.
std::string rawPart(uint16_t type, const std::string& data)
{
    std::string header(6, '\0');
    header[0] = char(type);
    header[1] = char(type >> 8);
    for (int i = 0; i < 4; ++i)
        header[2 + i] = char(data.size() >> (8 * i));
    return header + data;
}

// A target with an installed package and a database, so that nothing
// but the package under test speaks.
void prepareTarget()
{
    // Writing to a pipe whose reader has gone then fails with an error instead of killing the
    // process.
    signal(SIGPIPE, SIG_IGN);
    std::filesystem::create_directories("/flash/var/pdb");
    ASSERT_EQ(feed(craftPackage(craftedPackage("base", {{"lib/base", "base"}}))), Lines {"installed base-6.40"});
}

const Lines installedGood {"installed good-6.40"};
std::string goodPackage()
{
    return craftPackage(craftedPackage("good", {{"bin/good", "good"}}));
}

} // namespace

TEST(InstallChild, BrokenPackagesChangeNothing)
{
    runInSandbox([] {
        prepareTarget();
        auto evil = [](std::vector<CraftedFile> files) { return craftedPackage("evil", std::move(files)); };
        std::string whole = craftPackage(evil({{"bin/evil", "evil"}}));
        std::string badSignature = whole;
        badSignature[badSignature.size() - 75] ^= 1;
        // A flipped byte of stored content inflates as well as the true one:
        // only the signature tells.
        std::string damagedContent = craftPackage(evil({{"bin/evil", noise(20000)}}));
        damagedContent[damagedContent.size() / 2] ^= 1;
        CraftedPackage unsignedPackage = evil({{"bin/evil", "evil"}});
        unsignedPackage.signedPackage = false;
        CraftedPackage trailing = evil({{"bin/evil", "evil"}});
        trailing.afterSignature = rawPart(4, "unsigned files");
        CraftedPackage trailingMeta = evil({{"bin/evil", "evil"}});
        trailingMeta.afterSignature = rawPart(16, "i386") + rawPart(17, std::string(2, '\0'));

        const std::pair<const char*, std::string> cases[] = {
            {"bad signature", badSignature},
            {"damaged content", damagedContent},
            {"ends early", whole.substr(0, whole.size() - 30)},
            {"no signature", craftPackage(unsignedPackage)},
            {"files after the signature", craftPackage(trailing)},
            {"conflicts after the signature", craftPackage(trailingMeta)},
            {"name climbing out", craftPackage(evil({{"bin/evil", "evil"}, {"../../ram/escape", "out"}}))},
            {"name climbing out after a slash", craftPackage(evil({{"/../ram/escape", "out"}}))},
            {"name climbing out later", craftPackage(evil({{"bin/../../ram/escape", "out"}}))},
            {"empty name", craftPackage(evil({{"", "none"}}))},
            {"name of the target itself", craftPackage(evil({{"/./", "none"}}))},
            {"name with a line feed", craftPackage(evil({{"bin/a\nflash/lib/base", "x"}}))},
        };
        auto before = targetTree();
        for (const auto& [what, bytes] : cases) {
            EXPECT_EQ(feed(bytes), Lines {"ERROR: installation of evil-6.40 failed: broken package"}) << what;
            EXPECT_EQ(targetTree(), before) << what;
            EXPECT_FALSE(std::filesystem::exists("/ram/escape")) << what;
        }
        for (const char* name : {"../../../ram/x", "..", "a/b"}) {
            std::string expected = std::string("ERROR: installation of ") + name + "-6.40 failed: broken package";
            EXPECT_EQ(feed(craftPackage(craftedPackage(name, {{"bin/x", "x"}}))), Lines {expected}) << name;
            EXPECT_EQ(feed(craftBundle(name, packVersion(6, 40, 'f', 0), {goodPackage()})), Lines {expected}) << name;
            EXPECT_EQ(targetTree(), before) << name;
            EXPECT_TRUE(std::filesystem::is_empty("/ram")) << name;
        }
        EXPECT_EQ(feed(goodPackage()), installedGood);
    });
}

TEST(InstallChild, NamesWithAndWithoutSlashAndAcceptedTails)
{
    runInSandbox([] {
        prepareTarget();
        // A leading slash or "./" makes no difference to where a file lands. The tail added after
        // the signature is accepted here, unlike the files and conflicts parts in the broken
        // packages above.
        CraftedPackage package = craftedPackage("tool", {{"/etc/a", "a"}, {"etc/b", "b"}, {"./etc/c", "c"}});
        package.afterSignature = rawPart(16, "i386") + rawPart(3, "");
        EXPECT_EQ(feed(craftPackage(package)), Lines {"installed tool-6.40"});
        EXPECT_EQ(readFile("/flash/etc/a"), "a");
        EXPECT_EQ(readFile("/flash/etc/b"), "b");
        EXPECT_EQ(readFile("/flash/etc/c"), "c");
        // The record drops the leading slash but keeps "./", and its order differs from the
        // package's: "flash/./etc/c" comes first because '.' sorts before 'e'.
        EXPECT_EQ(readFile("/flash/var/pdb/tool/files"), "flash/./etc/c\nflash/etc/a\nflash/etc/b\n");
    });
}

TEST(InstallChild, KilledChildLeavesTheTargetAsItWas)
{
    runInSandbox([] {
        prepareTarget();
        // 2 MiB of noise keep the package large, so the three stops fall near its start, at its
        // middle and shortly before its end.
        std::string big = craftPackage(craftedPackage("big", {{"lib/first", "first"}, {"lib/big", noise(1 << 21)}}));
        auto before = targetTree();
        for (size_t stop : {size_t(4096), big.size() / 2, big.size() - 4096}) {
            feed(big, {}, true, stop);
            // What the next child does first.
            recoverTransactions();
            EXPECT_EQ(targetTree(), before) << "killed after " << stop << " bytes";
        }
        EXPECT_EQ(feed(goodPackage()), installedGood);
    });
}

TEST(InstallChild, TooSmallDiskCommitsNothing)
{
    runInSandbox([] {
        // Mounted before the target is prepared, since the mount would otherwise hide the base
        // package and the database. The 400000 bytes of noise cannot fit into 262144, while
        // "lib/small" could and still must not appear.
        ASSERT_EQ(mount("tmpfs", "/flash", "tmpfs", 0, "size=256k"), 0);
        prepareTarget();
        auto before = targetTree();
        EXPECT_EQ(feed(craftPackage(craftedPackage("big", {{"lib/small", "s"}, {"lib/big", noise(400000)}}))),
            Lines {"ERROR: installation of big-6.40 failed: disk is too small"});
        EXPECT_EQ(targetTree(), before);
        EXPECT_EQ(feed(goodPackage()), installedGood);
    });
}

// Files are written while the stream is read on: a file that cannot be
// written is still the failure told, not the damage the reading met later.
TEST(InstallChild, AFileThatCannotBeWrittenIsToldBeforeLaterDamage)
{
    runInSandbox([] {
        prepareTarget();
        auto before = targetTree();
        std::string evil = craftPackage(craftedPackage("evil", {{"lib/big", noise(1 << 21)}, {"../escape", "x"}}));
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit {1 << 20, RLIM_INFINITY};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        EXPECT_EQ(feed(evil), Lines {"ERROR: installation of evil-6.40 failed: could not create lib/big: File too large"});
        limit = {RLIM_INFINITY, RLIM_INFINITY};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        EXPECT_EQ(targetTree(), before);
        EXPECT_EQ(feed(goodPackage()), installedGood);
    });
}

// The kept copy of a package with a payload stays in the target: when it
// cannot be written there, nothing is installed. One without a payload
// would only leave the target at commit, so it is written straight to its
// place outside ("image" in the working directory "/"), not into the target.
TEST(InstallChild, ImageThatCannotBeWrittenCommitsNothing)
{
    runInSandbox([] {
        prepareTarget();
        auto before = targetTree();
        CraftedPackage withPayload = craftedPackage("good", {{"bin/good", "good"}});
        withPayload.payload = "payload";
        // Every write of the image file fails while the files themselves fit.
        ASSERT_TRUE(writeFile("/flash/image", ""));
        ASSERT_EQ(mount("/dev/full", "/flash/image", nullptr, MS_BIND, nullptr), 0);
        EXPECT_EQ(feed(craftPackage(withPayload)), Lines {"ERROR: installation of good-6.40 failed: disk is too small"});
        EXPECT_EQ(targetTree(), before);
        std::string other = craftPackage(craftedPackage("other", {{"bin/other", "other"}}));
        EXPECT_EQ(feed(other), Lines {"installed other-6.40"});
        EXPECT_EQ(readFile("/image"), other);
        umount("/flash/image");
        EXPECT_EQ(feed(craftPackage(withPayload)), installedGood);
        EXPECT_EQ(readFile("/flash/var/pdb/good/image"), craftPackage(withPayload));
        EXPECT_FALSE(std::filesystem::exists("/flash/image"));
    }, {.devices = {"/dev/full"}});
}

// The copy of a package without a payload leaves the target for the
// installer's own root, which is memory: where that cannot hold it the
// package still installs, from a target with room, and the copy is not
// made (not "disk is too small", as the full root once made it say).
TEST(InstallChild, ACopyThatMemoryCannotHoldIsDropped)
{
    runInSandbox([] {
        ASSERT_EQ(mount("tmpfs", "/flash", "tmpfs", 0, "size=16m"), 0);
        prepareTarget();
        ASSERT_TRUE(std::filesystem::exists("/image"));
        // Made first: the packages are made in "/tmp", on the root.
        std::string big = noise(1 << 20);
        std::string bigPackage = craftPackage(craftedPackage("big", {{"lib/big", big}}));
        std::string good = goodPackage();
        struct statfs root {};
        ASSERT_EQ(statfs("/", &root), 0);
        uint64_t used = uint64_t(root.f_blocks - root.f_bfree) * uint64_t(root.f_bsize);
        std::string small = "size=" + std::to_string(used + (512 << 10));
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REMOUNT, small.c_str()), 0);
        EXPECT_EQ(feed(bigPackage), Lines {"installed big-6.40"});
        EXPECT_TRUE(readFile("/flash/lib/big") == big);
        EXPECT_FALSE(std::filesystem::exists("/flash/image"));
        // The earlier package's copy went too, rather than stand for this one.
        EXPECT_FALSE(std::filesystem::exists("/image"));
        EXPECT_EQ(leftOver(), "");
        // A small package's copy still goes out.
        EXPECT_EQ(feed(good), installedGood);
        EXPECT_EQ(readFile("/image"), good);
    });
}

TEST(InstallChild, DriverModeWritesBelowItsOwnRootQuietly)
{
    runInSandbox([] {
        signal(SIGPIPE, SIG_IGN);
        // With false as the third argument the paths start at "/" instead of "/flash", and success
        // is not reported.
        EXPECT_EQ(feed(craftPackage(craftedPackage("drivers", {{"drivers/net.ko", "module"}})), {}, false), Lines {});
        EXPECT_EQ(readFile("/drivers/net.ko"), "module");
        // The refusal is silent too, so the absence of "/ok", a harmless name in the same package,
        // is what shows that the whole package was dropped.
        EXPECT_EQ(feed(craftPackage(craftedPackage("evil", {{"../escape", "x"}, {"ok", "y"}})), {}, false), Lines {});
        EXPECT_FALSE(std::filesystem::exists("/ok"));
    });
}

TEST(InstallChild, BundleWithADisabledMember)
{
    runInSandbox([] {
        prepareTarget();
        std::vector<std::string> members {craftPackage(craftedPackage("ppp", {{"sbin/pppd", "pppd"}})),
            craftPackage(craftedPackage("dhcp", {{"sbin/dhcpd", "dhcpd"}}))};
        // The bundle's own list disables ppp, so its files go below "/flash/x/ppp" and its record
        // says "auto". The other member installs to its normal place without such a mark. The
        // bundle itself gets a version record but no list of files.
        std::string bundle = craftBundle("suite", packVersion(6, 40, 'f', 0), members, {"ppp"});
        EXPECT_EQ(feed(bundle), Lines {"installed suite-6.40"});
        EXPECT_EQ(readFile("/flash/x/ppp/sbin/pppd"), "pppd");
        EXPECT_EQ(readFile("/flash/var/pdb/ppp/disabled"), "auto\n");
        EXPECT_EQ(readFile("/flash/var/pdb/ppp/bundle"), "suite\n");
        EXPECT_EQ(readFile("/flash/sbin/dhcpd"), "dhcpd");
        EXPECT_FALSE(std::filesystem::exists("/flash/var/pdb/dhcp/disabled"));
        EXPECT_TRUE(std::filesystem::exists("/flash/var/pdb/suite/version"));
        EXPECT_FALSE(std::filesystem::exists("/flash/var/pdb/suite/files"));
    });
}

TEST(InstallChild, KeptNameOverridesTheDisabledMembersPart)
{
    runInSandbox([] {
        prepareTarget();
        std::vector<std::string> members {craftPackage(craftedPackage("ppp", {{"sbin/pppd", "pppd"}}))};
        // The name set holds ppp as false, not disabled, and wins over the bundle's list: the
        // files go to the normal place, and the record says "user" instead of "auto". Version 1 is
        // shown as 0.01.
        EXPECT_EQ(feed(craftBundle("suite", 1, members, {"ppp"}), NameSet {{"ppp", false}}), Lines {"installed suite-0.01"});
        EXPECT_EQ(readFile("/flash/sbin/pppd"), "pppd");
        EXPECT_EQ(readFile("/flash/var/pdb/ppp/enabled"), "user\n");
    });
}

TEST(InstallChild, BundlesThatInstallNothing)
{
    runInSandbox([] {
        prepareTarget();
        auto before = targetTree();
        // A bundle without members is neither an error nor an install: it reports nothing and
        // leaves no record of itself.
        EXPECT_EQ(feed(craftBundle("empty", 1, {})), Lines {});
        EXPECT_EQ(targetTree(), before);
        std::string broken = craftPackage(craftedPackage("b", {{"lib/b", "b"}}));
        broken[broken.size() - 75] ^= 1;
        // The sound member comes first, so its files must be held back until the broken one after
        // it has been read. The error names the bundle, not the member.
        std::vector<std::string> members {craftPackage(craftedPackage("a", {{"lib/a", "a"}})), broken};
        EXPECT_EQ(feed(craftBundle("pair", 1, members)), Lines {"ERROR: installation of pair-0.01 failed: broken package"});
        EXPECT_EQ(targetTree(), before);
    });
}

// The copy of a package installed again replaces its kept image, so only
// a copy whose signature holds is kept.
TEST(InstallChild, ReinstalledCopyMustBeSigned)
{
    runInSandbox([] {
        prepareTarget();
        CraftedPackage package = craftedPackage("big", {{"lib/big", noise(100000)}});
        package.payload = "payload";
        std::string bytes = craftPackage(package);
        EXPECT_EQ(feed(bytes), Lines {"installed big-6.40"});
        std::string tampered = bytes;
        tampered[tampered.size() - 1000] ^= 1;
        // The warning comes first because the name and version stand ahead of the signature in the
        // file; the damage shows when the signature is checked. The image from the first install
        // must survive this.
        EXPECT_EQ(feed(tampered), (Lines {"WARNING: omitting package big-6.40: it is already installed",
                                      "ERROR: installation of big-6.40 failed: broken package"}));
        EXPECT_TRUE(readFile("/flash/var/pdb/big/image") == bytes);
        EXPECT_EQ(feed(bytes), Lines {"WARNING: omitting package big-6.40: it is already installed"});
        EXPECT_TRUE(readFile("/flash/var/pdb/big/image") == bytes);
    });
}

// Links already in the target tree never lead a write or a removal out of
// it: a package whose file would pass through one is broken; a link where
// a file goes is replaced, not followed.
TEST(InstallChild, LinksInTheTargetAreNotFollowed)
{
    struct Case {
        // Shown with a failed check, to tell which case it was.
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // link path below /flash, its target
        std::vector<CraftedFile> files;
        // Names mapped to true are installed as disabled, which moves their files below
        // "/flash/x".
        NameSet nameSet;
        bool installed;
    };
    // From "/flash/var", "../../ram" leads to "/ram". With evil disabled, its file would go to
    // "/flash/x/evil/escape" and so through the link at "/flash/x". A link that stays inside the
    // target is refused as well when it stands for a directory on the way.
    const Case cases[] = {
        {"absolute link to outside", {{"var/l", "/ram"}}, {{"var/l/escape", "x"}}, {}, false},
        {"relative link climbing out", {{"var/r", "../../ram"}}, {{"var/r/escape", "x"}}, {}, false},
        {"link deeper in the path", {{"usr", "/ram"}}, {{"usr/share/escape", "x"}}, {}, false},
        {"link to inside the target", {{"var/in", "/flash/lib"}}, {{"var/in/escape", "x"}}, {}, false},
        {"link as the disabled tree", {{"x", "/ram"}}, {{"escape", "x"}}, {{"evil", true}}, false},
        {"link where the file goes", {{"bin/escape", "/ram/escape"}}, {{"bin/escape", "x"}}, {}, true},
    };
    for (const auto& c : cases) {
        runInSandbox([&] {
            prepareTarget();
            for (const auto& [link, target] : c.links) {
                std::filesystem::create_directories(std::filesystem::path("/flash/" + link).parent_path());
                ASSERT_EQ(symlink(target.c_str(), ("/flash/" + link).c_str()), 0) << c.what;
            }
            // Stands where several of the links would lead the new file, so a followed link would
            // show as changed content.
            ASSERT_TRUE(writeFile("/ram/escape", "outside"));
            auto before = targetTree();
            Lines said = feed(craftPackage(craftedPackage("evil", c.files)), c.nameSet);
            EXPECT_EQ(readFile("/ram/escape"), "outside") << c.what;
            // The case with the deeper link would have created this directory on its way to the
            // file.
            EXPECT_FALSE(std::filesystem::exists("/ram/share")) << c.what;
            if (c.installed) {
                EXPECT_EQ(said, Lines {"installed evil-6.40"}) << c.what;
                EXPECT_EQ(readFile("/flash/bin/escape"), "x") << c.what;
            } else {
                EXPECT_EQ(said, Lines {"ERROR: installation of evil-6.40 failed: broken package"}) << c.what;
                EXPECT_EQ(targetTree(), before) << c.what;
            }
        });
    }
}

// A recorded file behind a link (a damaged or hostile "files" list) is not
// removed when its package goes: the removal stays inside the target.
TEST(InstallChild, RemovalDoesNotFollowLinks)
{
    runInSandbox([] {
        prepareTarget();
        std::filesystem::create_directories("/flash/var/pdb/old");
        // A record written by hand for version 6.39, so that feeding 6.40 is an upgrade that
        // removes the files listed for the old one. Both listed paths lead through their links to
        // "/ram/victim".
        ASSERT_TRUE(writeFile("/flash/var/pdb/old/version", std::to_string(packVersion(6, 39, 'f', 0)) + " 0\n"));
        ASSERT_TRUE(writeFile("/flash/var/pdb/old/deps", ""));
        ASSERT_TRUE(writeFile("/flash/var/pdb/old/files", "flash/var/l/victim\nflash/var/r/victim\n"));
        std::filesystem::create_directories("/flash/var");
        ASSERT_EQ(symlink("/ram", "/flash/var/l"), 0);
        ASSERT_EQ(symlink("../../ram", "/flash/var/r"), 0);
        ASSERT_TRUE(writeFile("/ram/victim", "outside"));
        EXPECT_EQ(feed(craftPackage(craftedPackage("old", {{"bin/old", "new"}}))), Lines {"installed old-6.40"});
        EXPECT_EQ(readFile("/ram/victim"), "outside");
        // The upgrade still succeeds, and the paths it did not remove are gone from the new list.
        EXPECT_EQ(readFile("/flash/var/pdb/old/files"), "flash/bin/old\n");
    });
}
