// The network installation's rules that need no network: the machine label
// and where configuration scripts go.

#include "flows/NetworkInstallation.h"
#include "network/Messages.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

namespace {

TEST(NetworkInstallation, MachineLabelKeepsLettersAndDigitsOfItsFirst63Characters)
{
    const std::pair<std::string, std::string> cases[] = {
        {"lab-01 x", "lab01x"},
        {"", "Quorvane"},
        {" -_.!\r", "Quorvane"},
        {"R\xc3\xa4" "ck7", "Rck7"},
        {std::string(62, 'a') + "-bc", std::string(62, 'a')},
        {std::string(70, 'z'), std::string(63, 'z')},
    };
    for (const auto& [text, label] : cases)
        EXPECT_EQ(machineLabelFrom(text), label) << text;
}

TEST(NetworkInstallation, MachineLabelFileGivesItsFirstLine)
{
    TemporaryDirectory dir;
    const std::pair<std::string, std::string> cases[] = {
        {"lab-01 x\nrack2\n", "lab01x"},
        {std::string(70, 'a') + "bc\n", std::string(63, 'a')},
        {"\nrack2\n", "Quorvane"},
        {"", "Quorvane"},
    };
    std::string path = dir / "label.txt";
    for (const auto& [text, label] : cases) {
        ASSERT_TRUE(writeFile(path, text));
        EXPECT_EQ(machineLabelFromFile(path.c_str()), label) << text;
    }
    EXPECT_EQ(machineLabelFromFile((dir / "missing.txt").c_str()), "Quorvane");
}

TEST(NetworkInstallation, ScriptsGoIntoTheNewSystemUnlessEmptyOrClimbingOut)
{
    struct Case {
        std::string name;
        int32_t size;
        bool allowed;
        const char* path;
    };
    const Case cases[] = {
        {"setup.scr", 10, true, "/flash/setup.scr"},
        {"rw/setup.scr", 10, true, "/flash/rw/setup.scr"},
        {"setup.scr", 0, true, "/empty"},
        {"../etc.scr", 10, false, ""},
        {"rw/../../x.scr", 10, false, ""},
        {"..", 0, false, ""},
        {"a..b.scr", 3, true, "/flash/a..b.scr"},
        {std::string("bin/kiln\0.scr", 13), 3, false, ""},
        {"etc/version\x01.scr", 3, false, ""},
    };
    for (const Case& c : cases) {
        std::string path;
        EXPECT_EQ(configurationScriptPath(c.name, c.size, path), c.allowed) << c.name;
        EXPECT_EQ(path, c.path) << c.name;
    }
}

TEST(NetworkInstallation, OnlyShortNamesEndingInScrAreScripts)
{
    EXPECT_TRUE(isConfigurationScriptName("a.scr"));
    EXPECT_TRUE(isConfigurationScriptName(std::string(27, 'n') + ".scr"));  // 31 characters
    EXPECT_FALSE(isConfigurationScriptName(".scr"));                          // 4 characters
    EXPECT_FALSE(isConfigurationScriptName(std::string(28, 'n') + ".scr"));  // 32 characters
    EXPECT_FALSE(isConfigurationScriptName(std::string(36, 'n') + ".scr"));  // 40 characters
    EXPECT_FALSE(isConfigurationScriptName("system.tpk"));
}

} // namespace
