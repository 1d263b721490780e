#include "packages/plan/CheckInstall.h"
#include "packages/plan/OrderSelection.h"

#include "tests/support/CapturedOutput.h"

#include <gtest/gtest.h>

namespace {

constexpr PackedVersion v640 = packVersion(6, 40, 'f', 0);
constexpr PackedVersion v641 = packVersion(6, 41, 'f', 0);

// Without a version the record is 6.40, which is why expected names end in "-6.40" unless a test
// says otherwise.
std::unique_ptr<InstalledPackage> record(const char* name, PackedVersion version = v640)
{
    auto made = std::make_unique<InstalledPackage>(name);
    made->version = version;
    return made;
}

std::vector<std::string> names(const std::vector<PackageInfo*>& list)
{
    std::vector<std::string> result;
    for (const PackageInfo* info : list)
        result.push_back(info->fullName());
    return result;
}

} // namespace

TEST(CheckInstall, ResultsAndMessages)
{
    struct Case {
        const char* what;
        PackedVersion installedVersion;  // 0: no "tool" installed
        const char* architecture;
        bool missingDependency;
        bool conflicting;
        // Options silence a message but not its result bit: with quietConflicts a conflict still
        // returns installConflicting.
        int options;
        int result;
        const char* output;
    };
    // The cases also fix where checking stops. An equal version or a foreign architecture sets
    // installUnusable and prints one message, and the missing dependency goes unmentioned. With
    // quietOlder the check runs on past the older version, so the dependency error is added. An
    // empty architecture fits any machine.
    const Case cases[] = {
        {"fresh", 0, "i386", false, false, quietConflicts, 0, ""},
        {"newer", packVersion(6, 39, 'f', 0), "i386", false, false, quietConflicts, installNewer, ""},
        {"older", v641, "i386", false, false, quietConflicts, installOlder,
            "WARNING: omitting package tool-6.40: newer package tool-6.41 is already installed\n"},
        {"older quietly", v641, "i386", true, false, quietOlder, installOlder | installUnusable,
            "ERROR: can not install tool-6.40: system-6.40 is not installed, but is required\n"},
        {"same, nothing after it", v640, "i386", true, false, quietConflicts, installSame | installUnusable,
            "WARNING: omitting package tool-6.40: it is already installed\n"},
        {"architecture, nothing after it", 0, "mipsbe", true, true, 0, installUnusable | installConflicting,
            "ERROR: can not install tool-6.40: it is not made for i386, but for mipsbe\n"},
        {"missing dependency", 0, "i386", true, false, quietConflicts, installUnusable,
            "ERROR: can not install tool-6.40: system-6.40 is not installed, but is required\n"},
        {"conflict, silent", 0, "i386", false, true, quietConflicts, installConflicting, ""},
        {"conflict, told", 0, "i386", false, true, 0, installConflicting, "ERROR: can not install tool-6.40: it conflicts with rival-6.40\n"},
        {"empty architecture", 0, "", false, false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        Repository repository;
        repository.architecture = "i386";
        if (c.installedVersion)
            repository.installed.push_back(record("tool", c.installedVersion));
        // This copy has a sufficient version but is disabled, so it must not satisfy the
        // dependency. When the enabled 6.41 copy is added, the lookup has to get past this one to
        // find it.
        auto disabledSystem = record("system");
        disabledSystem->disabled = true;
        repository.installed.push_back(std::move(disabledSystem));
        if (!c.missingDependency)
            repository.installed.push_back(record("system", v641));
        auto rival = record("rival");
        // Version bounds of 0 leave the range open, so the rival conflicts with whichever version
        // of tool is offered.
        if (c.conflicting)
            rival->conflicts.push_back({"tool", 0, 0, 0});
        repository.installed.push_back(std::move(rival));

        auto candidate = record("tool");
        candidate->architecture = c.architecture;
        // At least 6.40, with no upper limit because the maximum is 0.
        candidate->dependencies.push_back({"system", v640, 0, 0});
        int result = -1;
        std::string output = capturedOutput([&] { result = checkInstall(repository, *candidate, false, c.options); });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(output, c.output) << c.what;
        // The same check made for a bundle member prints nothing in these cases, even with no
        // quiet option set.
        EXPECT_EQ(capturedOutput([&] { checkInstall(repository, *candidate, true, 0); }), "") << c.what << ": member";
    }
}

TEST(CheckInstall, BrandingIsAlwaysInstalledAgain)
{
    Repository repository;
    repository.architecture = "i386";
    repository.installed.push_back(record("branding"));
    // The same version is already installed, which for another package would give installSame and
    // installUnusable.
    EXPECT_EQ(checkInstall(repository, *record("branding"), false, 0), 0);
}

TEST(OrderSelection, KeepsOneCopyPerPackage)
{
    auto old = record("ppp", packVersion(6, 1, 'f', 0));
    auto fresh = record("ppp", packVersion(6, 2, 'f', 0));
    Repository repository;
    std::vector<PackageInfo*> list {old.get(), fresh.get()};
    // The third argument picks the copy to keep: version 0 keeps the oldest, nullopt the newest,
    // and a specific version admits only that one. The last argument turns the omission warnings
    // on.
    std::string output = capturedOutput([&] { orderSelection(repository, list, PackedVersion(0), true); });
    EXPECT_EQ(names(list), (std::vector<std::string> {"ppp-6.1"}));
    EXPECT_EQ(output, "WARNING: omitting package ppp-6.2: older package is already provided\n");

    list = {old.get(), fresh.get()};
    output = capturedOutput([&] { orderSelection(repository, list, std::nullopt, true); });
    EXPECT_EQ(names(list), (std::vector<std::string> {"ppp-6.2"}));
    EXPECT_EQ(output, "WARNING: omitting package ppp-6.1: newer package is already provided\n");

    // The list is refilled because the previous call removed an entry. With the order reversed 6.2
    // is still kept, so the version decides and not the position.
    list = {fresh.get(), old.get()};
    EXPECT_EQ(capturedOutput([&] { orderSelection(repository, list, std::nullopt, false); }), "");
    EXPECT_EQ(names(list), (std::vector<std::string> {"ppp-6.2"}));

    list = {old.get()};
    // The only copy is not the requested 6.2, so the list ends up empty. This message appears
    // although the last argument is false.
    output = capturedOutput([&] { orderSelection(repository, list, packVersion(6, 2, 'f', 0), false); });
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(output, "WARNING: ommitting package ppp-6.1: not allowed\n");
}

TEST(OrderSelection, EqualCopies)
{
    Repository repository;
    auto standalone = record("ppp");
    auto bundle = record("suite");
    bundle->isBundle = true;
    bundle->members.push_back(record("ppp"));
    std::vector<PackageInfo*> list {standalone.get(), bundle.get()};
    // The bundle already brings ppp in the same version, so the separate copy is dropped and the
    // bundle stays.
    orderSelection(repository, list, std::nullopt, true);
    EXPECT_EQ(names(list), (std::vector<std::string> {"suite-6.40"}));

    // Two identical entries would drop each other: the first is kept.
    auto twin = record("ppp");
    list = {standalone.get(), twin.get()};
    orderSelection(repository, list, PackedVersion(0), true);
    ASSERT_EQ(list.size(), 1u);
    // Compares pointers, because both entries have the same full name.
    EXPECT_EQ(list[0], standalone.get());
}

TEST(OrderSelection, DependenciesGoFirst)
{
    Repository repository;
    auto a = record("a");
    auto b = record("b");
    b->dependencies.push_back({"a", 0, 0, 0});
    auto c = record("c");
    auto rival = record("rival");
    rival->conflicts.push_back({"c", 0, 0, 0});
    // Unrelated packages come out in reverse, as {a, c} gives c, a. That is why {a, b} staying in
    // order shows the dependency at work, and {rival, c} staying in order shows that a package
    // goes before one it conflicts with.
    const std::pair<std::vector<PackageInfo*>, std::vector<std::string>> cases[] = {
        {{a.get(), b.get()}, {"a-6.40", "b-6.40"}},
        {{b.get(), a.get()}, {"a-6.40", "b-6.40"}},
        {{a.get(), c.get()}, {"c-6.40", "a-6.40"}},
        {{rival.get(), c.get()}, {"rival-6.40", "c-6.40"}},
    };
    // Copies each case, since orderSelection() changes the list and the table is const.
    for (auto [list, expected] : cases) {
        orderSelection(repository, list, PackedVersion(0), false);
        EXPECT_EQ(names(list), expected);
    }
}

TEST(OrderSelection, PlanInstallOrderTakesTheSelection)
{
    PackageList medium;
    for (const char* name : {"b", "a", "unchosen"}) {
        auto entry = std::make_unique<PackageEntry>();
        entry->name = name;
        entry->selected = std::string(name) != "unchosen";
        medium.push_back(std::move(entry));
    }
    // Entry 0 is b, so the order on the medium is the opposite of the order needed.
    medium[0]->dependencies.push_back({"a", 0, 0, 0});
    // Starts with an entry that is not selected, to show that old contents are replaced and not
    // added to.
    std::vector<PackageEntry*> order {medium[2].get()};
    planInstallOrder(medium, order);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0]->name, "a");
    EXPECT_EQ(order[1]->name, "b");
}
