#include "packages/format/PackageFileReader.h"

#include "base/FileStream.h"
#include "packages/format/FileEntry.h"
#include "packages/format/FilesStream.h"
#include "tests/packages/HexBytes.h"
#include "tests/packages/PackageBytes.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

using namespace testpkg;

TEST(PackageFileReader, ReadsAPackageWrittenByPython)
{
    TemporaryDirectory dir;
    std::string path = dir / "py.tpk";
    // The script writes the package to the given path, and its output starts with the digest used
    // at the end of this test.
    CommandResult made = runCommand("/usr/bin/python3 " + shellQuote(std::string(TEST_SOURCE_DIR) + "/tests/packages/python_package.py") + " "
                                    + shellQuote(path));
    ASSERT_EQ(made.exitCode, 0) << made.output;

    PackageEntry entry;
    ASSERT_TRUE(readPackageFile(entry, path));
    EXPECT_EQ(entry.path, path);
    // The size is that of the whole file, including the eight bytes in front of the parts.
    EXPECT_EQ(entry.fileSize, readFile(path).size());
    EXPECT_FALSE(entry.secondMagic);
    EXPECT_EQ(entry.name, "pyfixture");
    EXPECT_EQ(entry.fullName(), "pyfixture-6.41beta12");
    EXPECT_EQ(entry.buildTime, 1700000000u);
    EXPECT_EQ(entry.flags, 3u);
    EXPECT_EQ(entry.text24, "text-24");
    EXPECT_EQ(entry.architecture, "x86_64");
    EXPECT_EQ(entry.description, "made by python");
    EXPECT_EQ(entry.text23, "text-23");
    ASSERT_EQ(entry.dependencies.size(), 1u);
    EXPECT_EQ(entry.dependencies[0].fullName(), "system-6.40");
    ASSERT_EQ(entry.provides.size(), 1u);
    EXPECT_EQ(entry.provides[0].flags, 5);
    ASSERT_EQ(entry.conflicts.size(), 1u);
    EXPECT_EQ(entry.conflicts[0].maxVersion, 0x06010000u);
    EXPECT_FALSE(entry.hasPayload);
    EXPECT_FALSE(entry.isBundle);

    // The reader's digest at the signature part is Python's SHA-1 of the
    // signed range, and the files part inflates to Python's entries.
    InputFile input;
    ASSERT_TRUE(input.open(path.c_str()));
    PartReader reader(input.source(), true);
    // nextPart passes over parts that were not asked for, so the first one it returns is the files
    // part, 4, and the next is the signature, 9.
    reader.addWanted(4);
    reader.addWanted(9);
    ASSERT_EQ(reader.nextPart(), 4);
    std::vector<std::pair<std::string, std::string>> written;
    {
        // The inner scope ends the stream over part 4 before the reader moves on to part 9.
        FilesStream files(reader);
        FileEntry file;
        FileEntryRead result;
        while ((result = readFileEntry(files, file)) == FileEntryRead::entry) {
            // The content is read for every entry, also for those not kept, because the next entry
            // follows it in the same stream.
            std::string content(file.size, '\0');
            ASSERT_EQ(files.readFull(content.data(), file.size), ssize_t(file.size));
            if (file.written())
                written.emplace_back(file.name, content);
        }
        // The loop also stops on a bad entry, so the reason for stopping is checked, and then that
        // the compressed data was complete.
        EXPECT_EQ(result, FileEntryRead::end);
        EXPECT_TRUE(files.complete());
    }
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].first, "/etc/motd");
    EXPECT_EQ(written[0].second, "hello\n");
    EXPECT_EQ(written[1].first, "bin/tool");
    EXPECT_EQ(written[1].second.size(), 10240u);
    ASSERT_EQ(reader.nextPart(), 9);
    // A SHA-1 digest has 20 bytes, hence 40 hex digits; whatever the script prints after them is
    // cut off.
    EXPECT_EQ(toHex(reader.closeDigest()), made.output.substr(0, 40));
}

TEST(PackageFileReader, BundlesAndSizeChecks)
{
    // The members differ on purpose: the first has a dependency and a files part, the second a
    // part 21, which sets hasPayload, and no files part.
    std::string member1 = part(1, header("m1", 1)) + part(3, refList({{"system"}})) + part(4, "") + part(9, std::string(68, 's'));
    std::string member2 = part(1, header("m2", 2)) + part(21, "pay") + part(9, std::string(68, 's'));
    // Part 18 takes the place of part 1 and makes the package a bundle; each part 1 after it
    // begins a member.
    std::string bundleHead = part(18, header("bundle", 5)) + part(2, "two members") + part(21, "p") + part(20, refList({{"m2"}}));

    // The replace calls overwrite the length field, bytes 4 to 7, right behind the magic. The
    // parts of member1 take 158 bytes, so 157 and 159 are both refused: the length must fit
    // exactly. The row with eight bytes has a correct length of 0 but no package, and a bundle
    // head without members is refused too.
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        size_t members;
    } cases[] = {
        {"two members", file(bundleHead + member1 + member2 + part(16, "i386")), true, 2},
        {"no members", file(bundleHead), false, 0},
        {"eight bytes only", file(""), false, 0},
        {"length one short", file(member1).replace(4, 4, le32(uint32_t(member1.size() - 1))), false, 0},
        {"length one long", file(member1).replace(4, 4, le32(uint32_t(member1.size() + 1))), false, 0},
        {"second magic", file(member1, unrecordedPackageMagic), true, 0},
    };
    TemporaryDirectory dir;
    for (const Case& c : cases) {
        std::string path = dir / "p.tpk";
        ASSERT_TRUE(writeFile(path, c.bytes));
        PackageEntry entry;
        EXPECT_EQ(readPackageFile(entry, path), c.ok) << c.what;
        // Refused files are checked as well: they leave no members behind.
        EXPECT_EQ(entry.members.size(), c.members) << c.what;
    }

    std::string path = dir / "b.tpk";
    // Picked by position, as is cases[5] below, so a row inserted in the table shifts both.
    ASSERT_TRUE(writeFile(path, cases[0].bytes));
    PackageEntry bundle;
    ASSERT_TRUE(readPackageFile(bundle, path));
    EXPECT_TRUE(bundle.isBundle);
    EXPECT_TRUE(bundle.hasPayload);
    EXPECT_EQ(bundle.description, "two members");
    // Members keep their order in the file, and parts that follow a member's header belong to that
    // member, not to the bundle.
    EXPECT_EQ(bundle.members[0]->name, "m1");
    EXPECT_EQ(bundle.members[0]->dependencies.size(), 1u);
    EXPECT_EQ(bundle.members[1]->name, "m2");
    EXPECT_TRUE(bundle.members[1]->hasPayload);

    PackageEntry second;
    ASSERT_TRUE(writeFile(path, cases[5].bytes));
    ASSERT_TRUE(readPackageFile(second, path));
    EXPECT_TRUE(second.secondMagic);
    EXPECT_FALSE(readPackageFile(second, dir / "missing.tpk"));
}
