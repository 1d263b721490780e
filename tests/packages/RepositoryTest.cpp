#include "packages/database/RecordFiles.h"
#include "packages/database/Repository.h"

#include "tests/packages/CraftedPackage.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Returns void because ASSERT_TRUE needs it; a failed write ends this helper but not the test that
// called it.
void makeRecord(const std::string& name, std::initializer_list<std::pair<const char*, const char*>> files)
{
    std::string dir = "/flash/var/pdb/" + name;
    // The mkdir results are ignored, as the upper directories already exist from the second record
    // on.
    mkdir("/flash/var", 0755);
    mkdir("/flash/var/pdb", 0755);
    mkdir(dir.c_str(), 0755);
    for (auto [file, content] : files)
        ASSERT_TRUE(writeFile(dir + "/" + file, content));
}

bool exists(const std::string& path)
{
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

TEST(Repository, LoadsRecordStatesFromMetadata)
{
    runInSandbox([] {
        // The word in a marker tells who set it: "auto" leaves userForced false and "user" sets
        // it. An empty disabled file counts as the user's choice.
        makeRecord("auto", {{"version", "100 7\n"}, {"files", ""}, {"disabled", "auto\n"}});
        makeRecord("user", {{"version", "1 1\n"}, {"files", ""}, {"disabled", "user\n"}});
        makeRecord("empty", {{"version", "1 1\n"}, {"files", ""}, {"disabled", ""}});
        // With both markers present the disabled one wins, and it also decides userForced.
        makeRecord("both", {{"version", "1 1\n"}, {"files", ""}, {"disabled", "auto\n"}, {"enabled", "user\n"}});
        makeRecord("chosen", {{"version", "1 1\n"}, {"files", ""}, {"enabled", "user\n"}});
        // A record that cannot be used is still loaded, but with an uninstall pending. That
        // applies to a missing version file, to the cut deps line "b 3" in cutdeps, and to member,
        // whose bundle suite has no record.
        makeRecord("noversion", {{"files", ""}});
        makeRecord("cutdeps", {{"version", "1 1\n"}, {"files", ""}, {"deps", "a 1 2\nb 3\n"}});
        makeRecord("member", {{"version", "1 1\n"}, {"files", ""}, {"bundle", "suite\n"}});
        // Paths are accepted with or without the leading slash and are stored with it; the blank
        // last line is ignored.
        makeRecord("lists", {{"version", "5 6\n"}, {"deps", "a 1 0\n"}, {"provides", "p 0 0 -5\n"},
                                {"conflicts", "c 2 3\n"}, {"files", "flash/lib/a\n/flash/lib/b\n\n"}});
        makeRecord("lte-modem", {{"version", "1 1\n"}, {"files", ""}});
        makeRecord("my_pkg", {{"version", "1 1\n"}, {"files", ""}});
        makeRecord(".hidden", {{"version", "1 1\n"}});
        mkdir("/ram/pdb", 0755);
        mkdir("/ram/pdb/lte-modem", 0755);
        // The scheduled action for my_pkg is found under mypkg, without the underscore, while
        // lte-modem keeps its hyphen.
        mkdir("/ram/pdb/mypkg", 0755);
        ASSERT_TRUE(writeFile("/ram/pdb/lte-modem/schedule", "uninstall\n"));
        ASSERT_TRUE(writeFile("/ram/pdb/mypkg/schedule", "disable\n"));

        Repository repository;
        loadRepository(repository, true, "i386");
        EXPECT_EQ(repository.architecture, "i386");
        // The eleven visible records; the directory whose name starts with a dot is skipped.
        EXPECT_EQ(repository.installed.size(), 11u);
        EXPECT_EQ(repository.getInstalled(".hidden"), nullptr);

        struct Expected {
            const char* name;
            bool disabled;
            bool userForced;
            PendingAction pending;
        };
        const Expected expected[] = {
            {"auto", true, false, PendingAction::none},
            {"user", true, true, PendingAction::none},
            {"empty", true, true, PendingAction::none},
            {"both", true, false, PendingAction::none},
            {"chosen", false, true, PendingAction::none},
            {"noversion", false, false, PendingAction::uninstall},
            {"cutdeps", false, false, PendingAction::uninstall},
            {"member", false, false, PendingAction::uninstall},
            {"lists", false, false, PendingAction::none},
            {"lte-modem", false, false, PendingAction::uninstall},
            {"my_pkg", false, true, PendingAction::disable},
        };
        for (const auto& want : expected) {
            const InstalledPackage* record = repository.getInstalled(want.name);
            ASSERT_NE(record, nullptr) << want.name;
            EXPECT_EQ(record->disabled, want.disabled) << want.name;
            EXPECT_EQ(record->userForced, want.userForced) << want.name;
            EXPECT_EQ(record->pending, want.pending) << want.name;
            EXPECT_FALSE(record->isBundle) << want.name;
        }
        const InstalledPackage& lists = *repository.getInstalled("lists");
        EXPECT_EQ(lists.version, 5u);
        EXPECT_EQ(lists.buildTime, 6u);
        ASSERT_EQ(lists.provides.size(), 1u);
        EXPECT_EQ(lists.provides[0].flags, -5);
        ASSERT_EQ(lists.conflicts.size(), 1u);
        EXPECT_EQ(lists.conflicts[0].maxVersion, 3u);
        EXPECT_EQ(lists.files, (TextSet {"/flash/lib/a", "/flash/lib/b"}));
        // The complete line before the cut one is kept.
        EXPECT_EQ(repository.getInstalled("cutdeps")->dependencies.size(), 1u);
        EXPECT_EQ(repository.getInstalled("member")->bundle.name, "suite");
    });
}

TEST(Repository, DirectoryWithoutFilesIsABundle)
{
    runInSandbox([] {
        makeRecord("suite", {{"version", "1 1\n"}});
        Repository repository;
        loadRepository(repository, true, "i386");
        ASSERT_EQ(repository.installed.size(), 1u);
        EXPECT_TRUE(repository.installed[0]->isBundle);
        FileTransaction transaction;
        ASSERT_TRUE(writeRecord(repository, *repository.installed[0], transaction, false));
        ASSERT_TRUE(transaction.commit());
        EXPECT_FALSE(exists("/flash/var/pdb/suite/files"));
    });
}

TEST(Repository, UnreadableDatabaseWarns)
{
    runInSandbox([] {
        Repository repository;
        // The sandbox starts without /flash/var/pdb. Loading then warns and leaves an empty list.
        std::string output = capturedOutput([&] { loadRepository(repository, false, "i386"); });
        EXPECT_EQ(output, "WARNING: could not open repo\n");
        EXPECT_TRUE(repository.installed.empty());
    });
}

// What writeRecord puts on disk reads back as the same record, and an
// uninstall of the read-back record removes exactly the installed files.
TEST(Repository, WrittenRecordReadsBackAndUninstallsItsFiles)
{
    runInSandbox([] {
        ASSERT_TRUE(writeFile("/flash/keep", "other package"));
        ASSERT_TRUE(writeFile("/ram/keep", "outside the target"));
        mkdir("/flash/lib", 0755);
        ASSERT_TRUE(writeFile("/flash/lib/a", "a"));
        ASSERT_TRUE(writeFile("/flash/lib/b", "b"));

        Repository repository;
        InstalledPackage record("tool");
        record.version = packVersion(6, 40, 'f', 1);
        record.buildTime = 1234;
        record.dependencies = {{"system", packVersion(6, 40, 'f', 0), 0, 0}};
        record.provides = {{"net", 0, 0, -1}};
        record.files = {"/flash/lib/a", "/flash/lib/b"};
        record.bundle = {"suite", 0, 0, 0};
        record.disabled = true;
        record.userForced = true;
        FileTransaction transaction;
        ASSERT_TRUE(prepareRecordDir(record, transaction, false));
        ASSERT_TRUE(writeRecord(repository, record, transaction, false));
        ASSERT_TRUE(transaction.commit());

        std::string dir = "/flash/var/pdb/tool/";
        EXPECT_EQ(readFile(dir + "version"), std::to_string(record.version) + " 1234\n");
        EXPECT_EQ(readFile(dir + "deps"), "system " + std::to_string(record.dependencies[0].minVersion) + " 0\n");
        EXPECT_EQ(readFile(dir + "provides"), "net 0 0 -1\n");
        EXPECT_FALSE(exists(dir + "conflicts"));
        EXPECT_EQ(readFile(dir + "bundle"), "suite\n");
        EXPECT_EQ(readFile(dir + "files"), "flash/lib/a\nflash/lib/b\n");
        EXPECT_EQ(readFile(dir + "disabled"), "user\n");
        ASSERT_TRUE(writeFile(dir + "files", "flash/lib/a\nflash/lib/b\nram/keep\nflash/../ram/keep\n"));

        Repository loaded;
        loadRepository(loaded, true, "i386");
        ASSERT_EQ(loaded.installed.size(), 1u);
        InstalledPackage& back = *loaded.installed[0];
        EXPECT_EQ(back.version, record.version);
        EXPECT_EQ(back.dependencies[0].minVersion, record.dependencies[0].minVersion);
        EXPECT_TRUE(back.disabled);
        FileTransaction removal;
        removeRecord(back, removal);
        ASSERT_TRUE(removal.commit());
        EXPECT_FALSE(exists("/flash/lib/a"));
        EXPECT_FALSE(exists("/flash/lib/b"));
        EXPECT_FALSE(exists("/flash/var/pdb/tool"));
        EXPECT_TRUE(exists("/flash/keep"));
        EXPECT_TRUE(exists("/ram/keep")) << "a files list never reaches outside the target";
    });
}

TEST(Repository, MarkersFollowTheState)
{
    runInSandbox([] {
        makeRecord("p", {{"version", "1 1\n"}, {"files", ""}, {"enabled", "user\n"}});
        InstalledPackage record("p");
        record.userForced = false;
        {
            FileTransaction transaction;
            writeDisabledMarker(record, transaction);
            ASSERT_TRUE(transaction.commit());
        }
        EXPECT_EQ(readFile("/flash/var/pdb/p/disabled"), "auto\n");
        EXPECT_FALSE(exists("/flash/var/pdb/p/enabled"));
        EXPECT_TRUE(record.disabled);
        record.userForced = true;
        {
            FileTransaction transaction;
            writeEnabledMarker(record, transaction);
            ASSERT_TRUE(transaction.commit());
        }
        EXPECT_FALSE(exists("/flash/var/pdb/p/disabled"));
        EXPECT_EQ(readFile("/flash/var/pdb/p/enabled"), "user\n");
        EXPECT_FALSE(record.disabled);
    });
}

TEST(Repository, StatusLineStaysBelowMessages)
{
    Repository repository;
    std::string output = capturedOutput([&] {
        // Hides the cursor, writes the text from column 0, returns there and shows the cursor
        // again, so that later output overwrites the status.
        repository.setStatus("abcdef");
        // The shorter text is padded with three blanks to cover "def" from the previous status.
        repository.setStatus("abc");
        // An unchanged status prints nothing.
        repository.setStatus("abc");
        // The line is wiped with 79 blanks, the warning printed, and the status "abc" drawn again
        // below it.
        repository.printWarning("w %d", 1);
        // Unlike a warning, an info message clears the status first and does not bring it back,
        // which leaves statusLine empty.
        repository.printInfo("i");
    });
    const std::string wipe = "\r" + std::string(79, ' ') + "\r";
    EXPECT_EQ(output, "\033[?25l\rabcdef\r\033[?25h"
                      "\033[?25l\rabc   \r\033[?25h"
                      + wipe + "WARNING: w 1\nabc"
                      + "\033[?25l\r   \r\033[?25h" + "i\n");
    EXPECT_TRUE(repository.statusLine.empty());

    Repository quiet;
    quiet.quiet = true;
    EXPECT_EQ(capturedOutput([&] {
        quiet.setStatus("x");
        // A quiet repository keeps even errors to itself.
        quiet.printError("e");
    }),
        "");
}

TEST(Repository, LongMessagesAreNotCutBeforeTheirCause)
{
    Repository repository;
    std::string path(6001, 'p');
    std::string output = capturedOutput([&] {
        repository.printError("installation of %s failed: could not create %s: %s", "x-1.0", path.c_str(), "File name too long");
    });
    EXPECT_EQ(output, "ERROR: installation of x-1.0 failed: could not create " + path + ": File name too long\n");
}

// Records come from kept images too; one whose image names it like a path
// is not taken from there, so its files and removal stay in the database.
TEST(Repository, ImagesNamedLikePathsAreNotRead)
{
    runInSandbox([] {
        // No metadata is written, so suite and its member can only come from the image.
        makeRecord("suite", {});
        ASSERT_TRUE(writeFile("/flash/var/pdb/suite/image",
            craftBundle("suite", 7, {craftPackage(craftedPackage("ppp")), craftPackage(craftedPackage("../../x"))})));
        // This record has metadata of its own, which is used when its image is not accepted.
        makeRecord("odd", {{"version", "1 1\n"}, {"files", ""}});
        ASSERT_TRUE(writeFile("/flash/var/pdb/odd/image", craftPackage(craftedPackage("../../../ram"))));
        Repository repository;
        loadRepository(repository, true, "i386");
        std::vector<std::string> names;
        for (const auto& record : repository.installed)
            names.push_back(record->name);
        // The three are ppp, suite and odd; the member named "../../x" is left out while the rest
        // of its bundle is kept.
        EXPECT_EQ(names.size(), 3u);
        EXPECT_EQ(repository.findInstalled("ppp"), 0) << "members come before their bundle";
        ASSERT_NE(repository.getInstalled("suite"), nullptr);
        EXPECT_EQ(repository.getInstalled("ppp")->bundle.name, "suite");
        // A member's bundle reference carries the version of the bundle it came in, 7 here.
        EXPECT_EQ(repository.getInstalled("ppp")->bundle.minVersion, 7u);
        ASSERT_NE(repository.getInstalled("odd"), nullptr);
        EXPECT_EQ(repository.getInstalled("odd")->version, 1u);
    });
}
