#include "packages/SettlePending.h"

#include "tests/support/Sandbox.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

InstalledPackage& add(Repository& repository, const char* name, bool disabled = false)
{
    auto record = std::make_unique<InstalledPackage>(name);
    record->version = 1;
    record->disabled = disabled;
    repository.installed.push_back(std::move(record));
    return *repository.installed.back();
}

bool plan(Repository& repository)
{
    std::vector<InstalledPackage*> toUndo;
    std::vector<InstalledPackage*> toEnable;
    return planPending(repository, toUndo, toEnable, 0);
}

} // namespace

TEST(SettlePending, ActiveDependantEnablesItsDependency)
{
    runInSandbox([] {
        Repository repository;
        InstalledPackage& a = add(repository, "a");
        a.dependencies.push_back({"b", 0, 0, 0});
        add(repository, "b", true);
        mkdir("/flash/var", 0755);
        mkdir("/flash/var/pdb", 0755);
        mkdir("/flash/var/pdb/b", 0755);
        ASSERT_TRUE(writeFile("/flash/var/pdb/b/disabled", "auto\n"));
        FileTransaction transaction;
        EXPECT_TRUE(settlePending(repository, transaction, 0));
        transaction.commit();
        EXPECT_FALSE(repository.getInstalled("b")->disabled);
        struct stat st {};
        EXPECT_NE(stat("/flash/var/pdb/b/disabled", &st), 0);
    });
}

TEST(SettlePending, Plans)
{
    {
        // No candidate at all: the dependant goes, and its later dependency is not looked at.
        Repository repository;
        InstalledPackage& a = add(repository, "a");
        a.dependencies = {{"gone", 0, 0, 0}, {"c", 0, 0, 0}};
        InstalledPackage& c = add(repository, "c", true);
        add(repository, "keeper");
        EXPECT_TRUE(plan(repository));
        EXPECT_EQ(a.pending, PendingAction::uninstall);
        EXPECT_EQ(c.pending, PendingAction::none);
    }
    {
        // Everything would end up inactive: refused, nothing pending.
        Repository repository;
        InstalledPackage& a = add(repository, "a");
        a.dependencies = {{"gone", 0, 0, 0}};
        InstalledPackage& b = add(repository, "b", true);
        EXPECT_FALSE(plan(repository));
        EXPECT_EQ(a.pending, PendingAction::none);
        EXPECT_EQ(b.pending, PendingAction::none);
    }
    {
        // A installed disabled because it conflicts with the active B: nothing changes.
        Repository repository;
        InstalledPackage& a = add(repository, "a", true);
        a.conflicts = {{"b", 0, 0, 0}};
        InstalledPackage& b = add(repository, "b");
        EXPECT_TRUE(plan(repository));
        EXPECT_EQ(a.pending, PendingAction::none);
        EXPECT_EQ(b.pending, PendingAction::none);
    }
    {
        // An active package that conflicts with another disables it.
        Repository repository;
        InstalledPackage& a = add(repository, "a");
        a.conflicts = {{"b", 0, 0, 0}};
        InstalledPackage& b = add(repository, "b");
        EXPECT_TRUE(plan(repository));
        EXPECT_EQ(b.pending, PendingAction::disable);
    }
    {
        // A disabled dependency disables its dependant.
        Repository repository;
        InstalledPackage& a = add(repository, "a");
        a.dependencies = {{"b", 0, 0, 0}};
        InstalledPackage& b = add(repository, "b");
        b.pending = PendingAction::disable;
        add(repository, "keeper");
        EXPECT_TRUE(plan(repository));
        EXPECT_EQ(b.pending, PendingAction::none) << "a needs b, so b stays";
        EXPECT_EQ(a.pending, PendingAction::none);
    }
    {
        // A member leaving while another stays keeps the bundle; a bundle
        // whose members all leave goes with them.
        Repository repository;
        InstalledPackage& suite = add(repository, "suite");
        suite.isBundle = true;
        InstalledPackage& leaving = add(repository, "leaving");
        leaving.bundle = {"suite", 1, 1, 0};
        leaving.pending = PendingAction::uninstall;
        InstalledPackage& staying = add(repository, "staying");
        staying.bundle = {"suite", 1, 1, 0};
        InstalledPackage& lone = add(repository, "lone");
        lone.isBundle = true;
        InstalledPackage& only = add(repository, "only");
        only.bundle = {"lone", 1, 1, 0};
        only.pending = PendingAction::uninstall;
        EXPECT_TRUE(plan(repository));
        EXPECT_EQ(suite.pending, PendingAction::none);
        EXPECT_EQ(lone.pending, PendingAction::uninstall);
    }
}

TEST(SettlePending, UninstallTakesTheRecordOut)
{
    runInSandbox([] {
        Repository repository;
        add(repository, "a").pending = PendingAction::uninstall;
        add(repository, "b");
        FileTransaction transaction;
        EXPECT_TRUE(settlePending(repository, transaction, 0));
        EXPECT_EQ(repository.getInstalled("a"), nullptr);
        EXPECT_EQ(repository.installed.size(), 1u);
        EXPECT_FALSE(settlePending(repository, transaction, 0));
    });
}
