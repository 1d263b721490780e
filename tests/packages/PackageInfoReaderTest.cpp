#include "packages/format/PackageInfoReader.h"

#include "base/MemoryStream.h"
#include "tests/packages/PackageBytes.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

using namespace testpkg;

namespace {

struct Parsed {
    bool ok;
    PackageInfo info;
    int32_t current;
};

// Parses the parts with the medium reader's wanted set.
std::unique_ptr<Parsed> parse(const std::string& parts)
{
    std::string bytes = file(parts);
    MemorySource source(bytes);
    PartReader reader(source, true);
    for (int32_t type : {18, 1, 24, 16, 2, 23, 3, 19, 17, 21})
        reader.addWanted(type);
    // readPackageInfo() starts from the part that is already current, so the first step is taken
    // here. If no wanted type is present, as with a lone part 4, the reader has no current part
    // and the read is refused.
    reader.nextPart();
    auto result = std::make_unique<Parsed>();
    result->ok = readPackageInfo(result->info, reader);
    result->current = reader.partType();
    return result;
}

} // namespace

TEST(PackageInfoReader, ReadsEveryFieldInItsTurn)
{
    auto p = parse(part(1, header("sixteen-bytes-nm", 0x06286605, 1234, true, 3)) + part(24, "t24") + part(16, "i386\0"s)
                     + part(2, "desc") + part(23, "t23") + part(3, refList({{"system", 7, 9, 0}, {"ppp", 0, 0, 0}}))
                     + part(19, refList({{"net", 0, 0, -2}})) + part(17, refList({{"old", 1, 2, 0}})) + part(21, "payload")
                     + part(4, "z"));
    ASSERT_TRUE(p->ok);
    EXPECT_EQ(p->info.name, "sixteen-bytes-nm");
    EXPECT_EQ(p->info.version, 0x06286605u);
    EXPECT_EQ(p->info.buildTime, 1234u);
    EXPECT_EQ(p->info.flags, 3u);
    EXPECT_EQ(p->info.text24, "t24");
    // A trailing zero byte is part of the text.
    EXPECT_EQ(p->info.architecture, "i386\0"s);
    // The literal ends at its zero byte and compares as 4 characters, while the field holds 5.
    EXPECT_NE(p->info.architecture, "i386");
    EXPECT_EQ(p->info.description, "desc");
    EXPECT_EQ(p->info.text23, "t23");
    ASSERT_EQ(p->info.dependencies.size(), 2u);
    EXPECT_EQ(p->info.dependencies[0].name, "system");
    EXPECT_EQ(p->info.dependencies[0].minVersion, 7u);
    EXPECT_EQ(p->info.dependencies[0].maxVersion, 9u);
    EXPECT_EQ(p->info.dependencies[1].name, "ppp");
    ASSERT_EQ(p->info.provides.size(), 1u);
    EXPECT_EQ(p->info.provides[0].flags, -2);
    ASSERT_EQ(p->info.conflicts.size(), 1u);
    EXPECT_EQ(p->info.conflicts[0].maxVersion, 2u);
    EXPECT_TRUE(p->info.hasPayload);
    EXPECT_FALSE(p->info.isBundle);
    // Part 21 only sets hasPayload and stays current, with its data left to the caller. Part 4
    // behind it is never reached.
    EXPECT_EQ(p->current, 21);
}

TEST(PackageInfoReader, HeaderLengthDecidesTheFlags)
{
    // Flags are taken only when the header has room for them: two extra bytes are too few and
    // leave 0. The value 0x80000001 shows that the top bit survives.
    struct Case {
        std::string data;
        uint32_t flags;
    } cases[] = {
        {header("a", 1), 0},
        {header("a", 1) + "\x01\x00"s, 0},
        {header("a", 1, 0, true, 0x80000001), 0x80000001},
        {header("a", 1, 0, true, 1) + "extra", 1},
    };
    for (const Case& c : cases) {
        auto p = parse(part(1, c.data) + part(16, "arm"));
        ASSERT_TRUE(p->ok) << c.data.size();
        EXPECT_EQ(p->info.flags, c.flags) << c.data.size();
        // The bytes after the flags were skipped: the next part was read.
        EXPECT_EQ(p->info.architecture, "arm") << c.data.size();
    }
}

TEST(PackageInfoReader, DefaultsAndPartsOutOfTurn)
{
    // Part 18 marks a bundle. The type 1 part after it is not consumed but left current for the
    // caller, and the architecture keeps its default.
    auto plain = parse(part(18, header("bundle", 1)) + part(1, header("m", 1)));
    ASSERT_TRUE(plain->ok);
    EXPECT_TRUE(plain->info.isBundle);
    EXPECT_EQ(plain->info.architecture, "i386");
    EXPECT_FALSE(plain->info.hasPayload);
    EXPECT_EQ(plain->current, 1);

    // Conflicts before dependencies: the dependencies part stays current.
    auto swapped = parse(part(1, header("a", 1)) + part(17, refList({{"x"}})) + part(3, refList({{"y"}})));
    ASSERT_TRUE(swapped->ok);
    EXPECT_EQ(swapped->info.conflicts.size(), 1u);
    EXPECT_TRUE(swapped->info.dependencies.empty());
    EXPECT_EQ(swapped->current, 3);
}

TEST(PackageInfoReader, RefusesShortHeadersAndCutLists)
{
    // One byte below the shortest header that is accepted.
    EXPECT_FALSE(parse(part(1, header("a", 1).substr(0, 31)))->ok);
    EXPECT_FALSE(parse(part(4, "files"))->ok);
    EXPECT_FALSE(parse("")->ok);
    std::string list = refList({{"a"}, {"b"}});
    // The part length matches the shortened list, so it is the last entry that runs one byte past
    // the end of its part.
    EXPECT_FALSE(parse(part(1, header("a", 1)) + part(3, list.substr(0, list.size() - 1)))->ok);
    // A count that promises more entries than the part holds.
    EXPECT_FALSE(parse(part(1, header("a", 1)) + part(3, le16(60000) + list.substr(2)))->ok);
    // One byte cannot hold the two-byte entry count.
    EXPECT_FALSE(parse(part(1, header("a", 1)) + part(3, "\x01"s))->ok);
    // A text part that claims far more than the file holds.
    EXPECT_FALSE(parse(part(1, header("a", 1)) + le16(16) + le32(0x7FFFFFFF) + "abc")->ok);
}
