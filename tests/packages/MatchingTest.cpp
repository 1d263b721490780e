#include "packages/format/Matching.h"

#include <gtest/gtest.h>

namespace {

std::unique_ptr<PackageInfo> package(std::string name, PackedVersion version)
{
    auto info = std::make_unique<PackageInfo>();
    info->name = std::move(name);
    info->version = version;
    return info;
}

} // namespace

TEST(Matching, SatisfiesChecksNameAndBounds)
{
    auto owned = package("ppp", packVersion(6, 40, 'f', 0));
    const PackageInfo& ppp = *owned;
    // The fields after the name are lowest version, highest version and flags; a bound of 0 is
    // open. Both bounds are inclusive, so the range 6.40 to 6.40 in the next check accepts 6.40.
    EXPECT_TRUE(satisfies(ppp, {"ppp", 0, 0, 0}));
    EXPECT_TRUE(satisfies(ppp, {"ppp", packVersion(6, 40, 'f', 0), packVersion(6, 40, 'f', 0), 0}));
    EXPECT_FALSE(satisfies(ppp, {"ppp", packVersion(6, 40, 'f', 1), 0, 0}));
    EXPECT_FALSE(satisfies(ppp, {"ppp", 0, packVersion(6, 39, 'f', 0), 0}));
    EXPECT_FALSE(satisfies(ppp, {"pp", 0, 0, 0}));
}

TEST(Matching, DependsOnThroughProvidesAndMembers)
{
    auto a = package("a", 1);
    // Neither package is called net, so the match can come only from what b provides.
    a->dependencies.push_back({"net", 0, 0, 0});
    auto b = package("b", 1);
    b->provides.push_back({"net", 0, 0, 0});
    EXPECT_TRUE(dependsOn(*a, *b));
    EXPECT_FALSE(dependsOn(*b, *a));

    auto bundle = package("bundle", 1);
    // Here the needed name belongs to a member; the bundle itself provides nothing.
    bundle->members.push_back(package("net", 1));
    EXPECT_TRUE(dependsOn(*a, *bundle));
}

TEST(Matching, ProvidedByOverlapsRanges)
{
    const PackedVersion v640 = packVersion(6, 40, 'f', 0);
    const PackedVersion v641 = packVersion(6, 41, 'f', 0);
    struct Case {
        PackageRef entry;
        PackageRef ref;
        bool matches;
    };
    // Two inclusive ranges match when they share a version: 6.40 to 6.41 meets 6.41 and up at 6.41
    // alone, while 6.41 and up misses everything up to 6.40. Open ranges do not help when the
    // names differ.
    const Case cases[] = {
        {{"net", 0, 0, 0}, {"net", v641, v641, 0}, true},
        {{"net", v641, 0, 0}, {"net", 0, v640, 0}, false},
        {{"net", 0, v640, 0}, {"net", v641, 0, 0}, false},
        {{"net", v640, v641, 0}, {"net", v641, 0, 0}, true},
        {{"net", 0, 0, 0}, {"nets", 0, 0, 0}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(providedBy(c.entry, c.ref), c.matches) << c.entry.name << " " << c.entry.minVersion;
}

// a is the installed package, b the candidate.
TEST(Matching, ConflictsThroughProvidesFlags)
{
    struct Case {
        const char* what;
        std::vector<PackageRef> aProvides;
        std::vector<PackageRef> bProvides;
        bool conflicts;
    };
    // The order of arguments matters. If a provides b's name, flags 0 conflict and -1 do not; if b
    // provides a's name it is the other way round, with -5 conflicting and 0 not. For a name both
    // provide, a conflict needs the larger flags on a's side, so 3 against 2 conflicts, and 2
    // against 3 or a tie does not.
    const Case cases[] = {
        {"a provides b's name with flags 0", {{"b", 0, 0, 0}}, {}, true},
        {"a provides b's name with flags -1", {{"b", 0, 0, -1}}, {}, false},
        {"b provides a's name with flags 0", {}, {{"a", 0, 0, 0}}, false},
        {"b provides a's name with flags -5", {}, {{"a", 0, 0, -5}}, true},
        {"both provide one name, 3 against 2", {{"shared", 0, 0, 3}}, {{"shared", 0, 0, 2}}, true},
        {"both provide one name, 2 against 3", {{"shared", 0, 0, 2}}, {{"shared", 0, 0, 3}}, false},
        {"both provide one name with equal flags", {{"shared", 0, 0, 2}}, {{"shared", 0, 0, 2}}, false},
    };
    for (const auto& c : cases) {
        auto a = package("a", 1);
        auto b = package("b", 1);
        a->provides = c.aProvides;
        b->provides = c.bProvides;
        EXPECT_EQ(conflictsWith(*a, *b), c.conflicts) << c.what;
    }
    auto a = package("a", 1);
    a->conflicts.push_back({"b", 0, 0, 0});
    auto b = package("b", 1);
    EXPECT_TRUE(conflictsWith(*a, *b));
    // Both fields get the marker value, which cancels even the explicit conflict that held one
    // line earlier.
    b->version = b->buildTime = 0xffffffffu;
    EXPECT_FALSE(conflictsWith(*a, *b)) << "a placeholder takes part in no conflict";
}

TEST(Matching, CompareVersionsByVersionBuildTimeAndMembers)
{
    auto older = package("ppp", 5);
    auto newer = package("ppp", 6);
    EXPECT_EQ(compareVersions(*newer, *older), 1);
    EXPECT_EQ(compareVersions(*older, *newer), -1);
    auto rebuilt = package("ppp", 5);
    // With equal versions the build time decides.
    rebuilt->buildTime = 1;
    EXPECT_EQ(compareVersions(*rebuilt, *older), 1);
    auto bundle = package("suite", 1);
    bundle->members.push_back(package("ppp", 6));
    // The bundle's own version 1 does not count here: its member ppp 6 is compared with ppp 5, in
    // either argument order.
    EXPECT_EQ(compareVersions(*bundle, *older), 1);
    EXPECT_EQ(compareVersions(*older, *bundle), -1);
    // No name in common means no order, whatever the numbers are.
    EXPECT_EQ(compareVersions(*bundle, *package("other", 9)), 0);
}
