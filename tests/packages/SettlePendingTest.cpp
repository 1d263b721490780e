/*
 * Checks how planPending and settlePending act on a Repository whose records carry pending
 * actions, dependencies and conflicts. The table cases fill a repository through add(), call
 * plan() and compare the pending marks left on the records. The two sandboxed tests call
 * settlePending with a FileTransaction and look at the records afterwards, and one also commits
 * the transaction to see its effect on disk.
 */
#include "packages/plan/SettlePending.h"

#include "tests/support/Sandbox.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The repository holds each record through a pointer, so the returned reference stays good when
// later calls add more records. Callers use it to set the remaining fields.
InstalledPackage& add(Repository& repository, const char* name, bool disabled = false)
{
    auto record = std::make_unique<InstalledPackage>(name);
    record->version = 1;
    record->disabled = disabled;
    repository.installed.push_back(std::move(record));
    return *repository.installed.back();
}

// The two lists are dropped, as the cases judge planPending by its result and by the pending marks
// on the records.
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
        // mkdir makes one level at a time, so the parents come first.
        mkdir("/flash/var", 0755);
        mkdir("/flash/var/pdb", 0755);
        mkdir("/flash/var/pdb/b", 0755);
        ASSERT_TRUE(writeFile("/flash/var/pdb/b/disabled", "auto\n"));
        FileTransaction transaction;
        EXPECT_TRUE(settlePending(repository, transaction, 0));
        // The marker file is looked for only after the commit, while the record in memory is
        // already changed by settlePending.
        ASSERT_TRUE(transaction.commit());
        EXPECT_FALSE(repository.getInstalled("b")->disabled);
        struct stat st {};
        EXPECT_NE(stat("/flash/var/pdb/b/disabled", &st), 0);
    });
}

namespace {

// The defaults let a case name only the fields that matter to it. Designated initializers must
// follow the order of declaration, so moving a field breaks the table.
struct PlannedRecord {
    const char* name;
    bool disabled = false;
    PendingAction pending = PendingAction::none;
    std::vector<PackageRef> dependencies = {};
    std::vector<PackageRef> conflicts = {};
    // The bundle it is a member of.
    const char* bundle = "";
    bool isBundle = false;
};

// Only records listed here are compared; the first case, for example, says nothing about keeper.
struct PendingAfter {
    const char* name;
    PendingAction pending;
};

struct PlanCase {
    const char* name;
    std::vector<PlannedRecord> records;
    bool planned;
    std::vector<PendingAfter> after;
};

// In the first case a is uninstalled and c is already disabled, so keeper is the one package left
// active. Without it the case would run into the refusal that the second case expects.
const PlanCase planCases[] = {
    // The dependant goes, and its later dependency is not looked at.
    {"dependantWithoutCandidateIsUninstalled",
     {{.name = "a", .dependencies = {{"gone", 0, 0, 0}, {"c", 0, 0, 0}}}, {.name = "c", .disabled = true}, {.name = "keeper"}},
     true,
     {{"a", PendingAction::uninstall}, {"c", PendingAction::none}}},
    // Everything would end up inactive: refused, nothing pending.
    {"allInactiveIsRefused",
     {{.name = "a", .dependencies = {{"gone", 0, 0, 0}}}, {.name = "b", .disabled = true}},
     false,
     {{"a", PendingAction::none}, {"b", PendingAction::none}}},
    // Installed disabled because it conflicts with the active b: nothing changes.
    {"disabledForAConflictStaysSo",
     {{.name = "a", .disabled = true, .conflicts = {{"b", 0, 0, 0}}}, {.name = "b"}},
     true,
     {{"a", PendingAction::none}, {"b", PendingAction::none}}},
    {"activeConflictDisablesTheOther",
     {{.name = "a", .conflicts = {{"b", 0, 0, 0}}}, {.name = "b"}},
     true,
     {{"b", PendingAction::disable}}},
    // a needs b, so b's pending disable is dropped.
    {"neededDependencyStaysEnabled",
     {{.name = "a", .dependencies = {{"b", 0, 0, 0}}}, {.name = "b", .pending = PendingAction::disable}, {.name = "keeper"}},
     true,
     {{"a", PendingAction::none}, {"b", PendingAction::none}}},
    // A member leaving while another stays keeps the bundle; a bundle whose
    // members all leave goes with them.
    {"bundleGoesWithItsLastMember",
     {{.name = "suite", .isBundle = true},
      {.name = "leaving", .pending = PendingAction::uninstall, .bundle = "suite"},
      {.name = "staying", .bundle = "suite"},
      {.name = "lone", .isBundle = true},
      {.name = "only", .pending = PendingAction::uninstall, .bundle = "lone"}},
     true,
     {{"suite", PendingAction::none}, {"lone", PendingAction::uninstall}}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PlanCase.
void PrintTo(const PlanCase& c, std::ostream* out)
{
    *out << c.name;
}

class SettlePendingPlan : public testing::TestWithParam<PlanCase> {};

TEST_P(SettlePendingPlan, Plans)
{
    const PlanCase& c = GetParam();
    Repository repository;
    for (const PlannedRecord& planned : c.records) {
        InstalledPackage& record = add(repository, planned.name, planned.disabled);
        record.pending = planned.pending;
        record.dependencies = planned.dependencies;
        record.conflicts = planned.conflicts;
        // An empty name means no bundle. The first character is read, so the pointer must not be
        // null.
        if (*planned.bundle)
            record.bundle = {planned.bundle, 1, 1, 0};
        record.isBundle = planned.isBundle;
    }
    EXPECT_EQ(plan(repository), c.planned);
    // The marks are compared for refused plans too. Each name must be among the case's records,
    // since the lookup result is dereferenced.
    for (const PendingAfter& after : c.after)
        EXPECT_EQ(repository.getInstalled(after.name)->pending, after.pending) << after.name;
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SettlePendingPlan, testing::ValuesIn(planCases),
    [](const testing::TestParamInfo<PlanCase>& param) { return std::string(param.param.name); });

} // namespace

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
        // The first call took a out and b has nothing pending, so a second call finds no work and
        // returns false.
        EXPECT_FALSE(settlePending(repository, transaction, 0));
    });
}
