#include "packages/plan/MediumPackages.h"

#include "tests/packages/PackageBytes.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace testpkg;

namespace {

// A small package that the reader accepts: a header, an empty files part, and 68 filler bytes
// where the signature goes.
std::string packageNamed(const std::string& name, uint32_t version = 0x06286600)
{
    return file(part(1, header(name, version)) + part(4, "") + part(9, std::string(68, 's')));
}

// A star marks a selected package, so one comparison covers order and selection.
std::vector<std::string> namesOf(const PackageList& list)
{
    std::vector<std::string> names;
    for (const auto& entry : list)
        names.push_back(entry->name + (entry->selected ? "*" : ""));
    return names;
}

// What the standard output of a sandboxed body said, read back from a file.
std::string captureOutput(const std::function<void()>& body)
{
    TemporaryDirectory dir;
    std::string path = dir / "out";
    runInSandbox(
        [&] {
            FILE* out = freopen(path.c_str(), "w", stdout);
            ASSERT_NE(out, nullptr);
            body();
        },
        {{}, {}, {dir.path()}});
    return readFile(path);
}

} // namespace

TEST(MediumPackages, OrdersSelectsAndIgnoresOtherNames)
{
    // Names in defpacks are split at blanks and newlines, and one without a package, like nothere,
    // is ignored. A long word that merely ends in a package name selects nothing, as the rows with
    // a run of x show. system leads wherever it is present, and apple sorts before apple2.
    struct Case {
        std::vector<std::string> names;
        std::string defpacks;
        std::vector<std::string> order;
    } cases[] = {
        {{"alpha", "dhcp", "system"}, "", {"system", "alpha", "dhcp"}},
        {{"alpha", "dhcp", "ppp", "system"}, "ppp\n  alpha nothere\n", {"system", "ppp*", "dhcp", "alpha*"}},
        {{"Zebra", "apple2", "apple"}, std::string(40, 'x') + "Zebra apple", {"Zebra", "apple*", "apple2"}},
        {{"dhcp"}, "xxxxxxxxxxxxxxxxxxxxdhcp", {"dhcp"}},
    };
    for (const Case& c : cases) {
        runInSandbox([&] {
            for (const std::string& name : c.names)
                ASSERT_TRUE(writeFile("/floppy/" + name + ".tpk", packageNamed(name)));
            // Both files hold valid packages, so only their names keep them out: the suffix is
            // case-sensitive and needs its dot.
            ASSERT_TRUE(writeFile("/floppy/other.TPK", packageNamed("upper")));
            ASSERT_TRUE(writeFile("/floppy/tpk", packageNamed("short")));
            ASSERT_TRUE(writeFile("/floppy/defpacks", c.defpacks));
            PackageList list;
            ASSERT_TRUE(readMediumPackages(list));
            EXPECT_EQ(namesOf(list), c.order);
            // The star is cut off first; without one, find gives npos and substr keeps the whole
            // name.
            EXPECT_EQ(list[0]->path, "/floppy/" + c.order[0].substr(0, c.order[0].find('*')) + ".tpk");
        });
    }
}

TEST(MediumPackages, RefusesBadAndMissingPackages)
{
    std::string said = captureOutput([] {
        PackageList list;
        EXPECT_FALSE(readMediumPackages(list));
        EXPECT_TRUE(list.empty());
    });
    EXPECT_EQ(said, "FATAL ERROR: No packages found\n");

    said = captureOutput([] {
        ASSERT_TRUE(writeFile("/floppy/a.tpk", packageNamed("a")));
        // The dependency list announces two entries and holds none. The header before it was
        // already read, so the message can name the package: in 0x06296203 the bytes are 6, 0x29 =
        // 41, 0x62 = 'b' for beta, and 3.
        ASSERT_TRUE(writeFile("/floppy/good.tpk", file(part(1, header("good", 0x06296203)) + part(3, le16(2)))));
        PackageList list;
        EXPECT_FALSE(readMediumPackages(list));
        // Only a minimum, since a refusal does not empty the list and directory order may put
        // either file first.
        EXPECT_GE(list.size(), 1u);
    });
    EXPECT_EQ(said, "FATAL ERROR: Bad package good-6.41beta3\n");

    said = captureOutput([] {
        // The header is intact and only the last byte is gone, yet the message has no name and
        // version 0.0, just as for junk.
        std::string cut = packageNamed("cut");
        ASSERT_TRUE(writeFile("/floppy/cut.tpk", cut.substr(0, cut.size() - 1)));
        PackageList list;
        EXPECT_FALSE(readMediumPackages(list));
    });
    EXPECT_EQ(said, "FATAL ERROR: Bad package -0.0\n");

    said = captureOutput([] {
        ASSERT_TRUE(writeFile("/floppy/junk.tpk", "not a package"));
        PackageList list;
        EXPECT_FALSE(readMediumPackages(list));
    });
    EXPECT_EQ(said, "FATAL ERROR: Bad package -0.0\n");

    said = captureOutput([] {
        // rmdir works only on an empty directory, so this relies on a fresh /floppy. A missing
        // directory is reported like an empty one.
        ASSERT_EQ(rmdir("/floppy"), 0);
        PackageList list;
        EXPECT_FALSE(readMediumPackages(list));
    });
    EXPECT_EQ(said, "FATAL ERROR: No packages found\n");
}
