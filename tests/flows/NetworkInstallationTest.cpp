// The network installation's rules that need no network: the machine label
// and where configuration scripts go.

#include "flows/NetworkInstallation.h"
#include "base/System.h"
#include "network/Messages.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(NetworkInstallation, MachineLabelKeepsLettersAndDigitsOfItsFirst63Characters)
{
    // The cut to 63 comes before the filter: 62 letters and the dash fill it, so "bc" is lost
    // although only 62 characters remain. Filtering first would let the "b" in. Both bytes of the
    // UTF-8 letter are dropped, and a label left with nothing becomes the default. That literal is
    // split because the "c" after it would be read as another hex digit.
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
    // Only the first line counts, even when it is empty: "rack2" on the second line is not taken
    // in its place. A long line is cut to 63 as above, and a file that is missing gives the same
    // default as an empty one.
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
    // The name is judged before the size: ".." is refused even with size 0, while a good name with
    // size 0 leads to "/empty". Two dots count only as a whole path component, so "a..b.scr"
    // passes. The name with the NUL needs its length of 13 spelled out, or the string would end at
    // "bin/kiln"; passed on as a C string it would name the loader itself.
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

bool present(const char* path)
{
    // lstat looks at the entry itself, so a link that leads nowhere still counts as present.
    struct stat st {};
    return lstat(path, &st) == 0;
}

// Links such as a kept configuration brings along: out of the new system,
// back into it by another way, onto the loader the finishing step runs,
// and nowhere.
void plantLinks()
{
    ASSERT_EQ(mkdir("/flash/bin", 0755), 0);
    ASSERT_TRUE(writeFile("/flash/bin/kiln", "kiln"));
    ASSERT_EQ(mkdir("/flash/rw", 0755), 0);
    ASSERT_EQ(mkdir("/flash/rw/store", 0755), 0);
    ASSERT_EQ(symlink("/", "/flash/etc"), 0);
    ASSERT_EQ(symlink("/", "/flash/rw/store/up"), 0);
    // Relative targets start from the directory holding the link: from /flash/rw/store this one
    // leads to /flash, and the next to /flash/bin/kiln.
    ASSERT_EQ(symlink("../..", "/flash/rw/store/back"), 0);
    ASSERT_EQ(symlink("../../bin/kiln", "/flash/rw/store/k.scr"), 0);
    ASSERT_EQ(symlink("nowhere", "/flash/dangling.scr"), 0);
}

TEST(NetworkInstallation, ScriptsLandAtTheirNameAndNeverThroughALink)
{
    runInSandbox([] {
        plantLinks();
        struct Case {
            const char* name;
            int error;  // 0: written at "/flash/" + name
        };
        // A link is refused with ELOOP both as a directory on the way and as the last component,
        // even where its target lies inside /flash. A missing directory is not created but
        // reported as ENOENT.
        const Case cases[] = {
            {"setup.scr", 0},
            {"rw/store/new.scr", 0},
            {"etc/x.scr", ELOOP},
            {"rw/store/up/x.scr", ELOOP},
            {"rw/store/back/bin/x.scr", ELOOP},
            {"rw/store/k.scr", ELOOP},
            {"dangling.scr", ELOOP},
            {"missing/x.scr", ENOENT},
        };
        for (const Case& c : cases) {
            std::string path;
            ASSERT_TRUE(configurationScriptPath(c.name, 3, path)) << c.name;
            // Cleared so that an ELOOP left by the round before cannot pass for this one's.
            errno = 0;
            ScriptFile script = createScriptFile(path);
            if (c.error) {
                EXPECT_FALSE(script.file) << c.name;
                EXPECT_EQ(errno, c.error) << c.name;
                continue;
            }
            ASSERT_TRUE(script.file) << c.name << ": " << strerror(errno);
            ASSERT_TRUE(sys::writeAll(script.file.get(), "abc", 3));
            ASSERT_TRUE(script.file.close());
            EXPECT_EQ(readFile(path), "abc") << c.name;
        }
        // These are the places the links would have led to: the loader, the root through "etc" and
        // "up", /flash/bin through "back", and the target of the dangling link.
        EXPECT_EQ(readFile("/flash/bin/kiln"), "kiln");
        EXPECT_FALSE(present("/x.scr"));
        EXPECT_FALSE(present("/bin/x.scr"));
        EXPECT_FALSE(present("/flash/bin/x.scr"));
        EXPECT_FALSE(present("/flash/nowhere"));

        // A script cut short is taken away again, by its own directory.
        std::string path;
        ASSERT_TRUE(configurationScriptPath("rw/cut.scr", 3, path));
        ScriptFile cut = createScriptFile(path);
        ASSERT_TRUE(cut.file);
        // The file is still open here; remove has to work on a script whose writing was never
        // finished.
        cut.remove();
        EXPECT_FALSE(present("/flash/rw/cut.scr"));

        // An empty script goes to "/empty", never through a link there either.
        ASSERT_TRUE(configurationScriptPath("setup.scr", 0, path));
        EXPECT_TRUE(createScriptFile(path).file);
        // The unlink also shows that the call before left a file at "/empty"; its name must be
        // free before the link can take it. The path still holds "/empty" from above, so the next
        // call meets the link.
        ASSERT_EQ(unlink("/empty"), 0);
        ASSERT_EQ(symlink("/flash/bin/kiln", "/empty"), 0);
        EXPECT_FALSE(createScriptFile(path).file);
        EXPECT_EQ(errno, ELOOP);
        EXPECT_EQ(readFile("/flash/bin/kiln"), "kiln");
    });
}

TEST(NetworkInstallation, OnlyShortNamesEndingInScrAreScripts)
{
    // The whole name, ending included, may have 5 to 31 characters: at least one before ".scr", at
    // most 27. The last name is of a fitting length and fails by its ending alone.
    EXPECT_TRUE(isConfigurationScriptName("a.scr"));
    EXPECT_TRUE(isConfigurationScriptName(std::string(27, 'n') + ".scr"));  // 31 characters
    EXPECT_FALSE(isConfigurationScriptName(".scr"));                          // 4 characters
    EXPECT_FALSE(isConfigurationScriptName(std::string(28, 'n') + ".scr"));  // 32 characters
    EXPECT_FALSE(isConfigurationScriptName(std::string(36, 'n') + ".scr"));  // 40 characters
    EXPECT_FALSE(isConfigurationScriptName("system.tpk"));
}

} // namespace
