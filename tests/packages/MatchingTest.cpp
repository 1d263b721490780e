#include "packages/Matching.h"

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
    EXPECT_TRUE(satisfies(ppp, {"ppp", 0, 0, 0}));
    EXPECT_TRUE(satisfies(ppp, {"ppp", packVersion(6, 40, 'f', 0), packVersion(6, 40, 'f', 0), 0}));
    EXPECT_FALSE(satisfies(ppp, {"ppp", packVersion(6, 40, 'f', 1), 0, 0}));
    EXPECT_FALSE(satisfies(ppp, {"ppp", 0, packVersion(6, 39, 'f', 0), 0}));
    EXPECT_FALSE(satisfies(ppp, {"pp", 0, 0, 0}));
}

TEST(Matching, DependsOnThroughProvidesAndMembers)
{
    auto a = package("a", 1);
    a->dependencies.push_back({"net", 0, 0, 0});
    auto b = package("b", 1);
    b->provides.push_back({"net", 0, 0, 0});
    EXPECT_TRUE(dependsOn(*a, *b));
    EXPECT_FALSE(dependsOn(*b, *a));

    auto bundle = package("bundle", 1);
    bundle->members.push_back(package("net", 1));
    EXPECT_TRUE(dependsOn(*a, *bundle));
}
