/*
 * Pins the byte order of text keys and shows that the set and map built on it sort and reject
 * duplicates accordingly.
 */
#include "base/TextOrder.h"

#include <gtest/gtest.h>

#include <vector>

TEST(TextOrder, CapitalsBeforeSmallAndPrefixBeforeExtension)
{
    TextSet names {"apple2", "apple", "Zebra"};
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), (std::vector<std::string> {"Zebra", "apple", "apple2"}));
}

TEST(TextOrder, HighBytesSortBeforeAscii)
{
    // Bytes compare as signed values: 0xe9 counts as -23 and so sorts below 'e', which is 101. An
    // unsigned comparison would reverse both results.
    EXPECT_LT(compareText("caf\xe9", "cafe"), 0);
    EXPECT_GT(compareText("cafe", "caf\xe9"), 0);
    EXPECT_EQ(compareText("same", "same"), 0);
    EXPECT_LT(compareText("", "a"), 0);
    // Zero bytes are text like any other.
    EXPECT_LT(compareText(std::string_view("a\0b", 3), std::string_view("a\1", 2)), 0);
}

TEST(TextOrder, DuplicateInsertKeepsTheFirstValue)
{
    TextMap<int> map;
    EXPECT_TRUE(map.emplace("ppp", 1).second);
    auto [position, inserted] = map.emplace("ppp", 2);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(position->second, 1);
    EXPECT_EQ(map.size(), 1u);
}
