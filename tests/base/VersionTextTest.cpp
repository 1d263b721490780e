#include "packages/format/VersionText.h"

#include <gtest/gtest.h>

TEST(VersionText, Table)
{
    struct Case {
        PackedVersion version;
        const char* text;
    };
    // A zero last number is left out. With status 0 the number follows without a separator, so 7.1
    // with 2 reads "7.12", just like minor 12.
    const Case cases[] = {
        {packVersion(6, 40, 'f', 5), "6.40.5"},
        {packVersion(6, 40, 'f', 0), "6.40"},
        {packVersion(6, 41, 'b', 3), "6.41beta3"},
        {packVersion(6, 41, 'c', 1), "6.41rc1"},
        {packVersion(6, 41, 'a', 0), "6.41alpha"},
        {0, "0.0"},
        {packVersion(7, 1, 0, 2), "7.12"},
        {packVersion(7, 12, 0, 0), "7.12"},
        {packVersion(7, 1, 'x', 0), "7.1"},
        {packVersion(255, 255, 'a', 255), "255.255alpha255"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(versionText(c.version), c.text) << std::hex << c.version;
}

TEST(VersionText, OrderIsNumeric)
{
    // The status letter outweighs the number after it, so alpha 9 stays below beta 0.
    EXPECT_LT(packVersion(6, 41, 'a', 9), packVersion(6, 41, 'b', 0));
    EXPECT_LT(packVersion(6, 41, 'c', 9), packVersion(6, 41, 'f', 0));
    EXPECT_LT(packVersion(6, 40, 'f', 0), packVersion(6, 40, 'f', 1));
}
