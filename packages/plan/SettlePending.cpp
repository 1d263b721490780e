#include "packages/plan/SettlePending.h"

#include "packages/database/RecordFiles.h"
#include "packages/format/Matching.h"
#include "packages/plan/OrderSelection.h"

namespace {

using Records = std::vector<InstalledPackage*>;

class PendingPlanner {
public:
    PendingPlanner(Repository& repository, int verbosity) : repository_(repository), verbosity_(verbosity) {}

    void passBundleActions();
    void activateDependencies(InstalledPackage& p);
    void keepActive(InstalledPackage& b, const InstalledPackage& p);
    void resolveConflicts(InstalledPackage& p);
    void retireBroken();
    void followMembers();
    bool refuseWhenNothingStays();
    void collect(Records& toUndo, Records& toEnable);

    template <typename Step>
    void forEachLive(Step step)
    {
        for (const auto& record : repository_.installed)
            if (record->active() || record->pending == PendingAction::enable)
                step(*record);
    }

private:
    Records candidates(const PackageRef& dependency) const;
    InstalledPackage* bundleOf(const InstalledPackage& member) const;
    bool retireOnce();

    Repository& repository_;
    int verbosity_;
};

Records PendingPlanner::candidates(const PackageRef& dependency) const
{
    Records found;
    for (const auto& record : repository_.installed)
        if (!isPlaceholder(*record) && (satisfies(*record, dependency) || provides(*record, dependency)))
            found.push_back(record.get());
    return found;
}

InstalledPackage* PendingPlanner::bundleOf(const InstalledPackage& member) const
{
    return member.isMember() ? repository_.getInstalled(member.bundle.name) : nullptr;
}

void PendingPlanner::passBundleActions()
{
    for (const auto& m : repository_.installed) {
        const InstalledPackage* bundle = bundleOf(*m);
        if (!bundle)
            continue;
        if (bundle->pending == PendingAction::disable && m->pending != PendingAction::uninstall)
            m->pending = PendingAction::disable;
        else if (bundle->pending == PendingAction::uninstall)
            m->pending = PendingAction::uninstall;
        else if (bundle->pending == PendingAction::enable && m->disabled)
            m->pending = PendingAction::enable;
    }
}

void PendingPlanner::activateDependencies(InstalledPackage& p)
{
    if (InstalledPackage* bundle = bundleOf(p))
        keepActive(*bundle, p);
    for (const auto& dependency : p.dependencies) {
        Records found = candidates(dependency);
        if (found.empty())
            return;
        bool satisfied = false;
        for (const InstalledPackage* candidate : found)
            satisfied = satisfied || candidate->willBeActive();
        if (satisfied)
            continue;
        std::vector<PackageInfo*> ordered(found.begin(), found.end());
        orderSelection(repository_, ordered, std::nullopt, false);
        if (!ordered.empty())
            keepActive(*static_cast<InstalledPackage*>(ordered.back()), p);
    }
}

void PendingPlanner::keepActive(InstalledPackage& b, const InstalledPackage& p)
{
    if (b.pending == PendingAction::uninstall || b.pending == PendingAction::disable) {
        if (verbosity_ > 0)
            repository_.printWarning("can not %s %s: %s depends on it",
                b.pending == PendingAction::uninstall ? "uninstall" : "disable", b.fullName().c_str(), p.name.c_str());
        b.pending = PendingAction::none;
        activateDependencies(b);
    } else if (b.disabled && b.pending != PendingAction::enable) {
        b.pending = PendingAction::enable;
        activateDependencies(b);
    }
}

void PendingPlanner::resolveConflicts(InstalledPackage& p)
{
    for (const auto& owned : repository_.installed) {
        InstalledPackage& q = *owned;
        if (&q == &p || !q.willBeActive())
            continue;
        if (conflictsWith(p, q)) {
            if (q.pending == PendingAction::none)
                q.pending = PendingAction::disable;
        } else if (p.pending == PendingAction::enable && conflictsWith(q, p)) {
            if (q.pending == PendingAction::none) {
                q.pending = PendingAction::disable;
            } else if (q.pending == PendingAction::enable) {
                if (verbosity_ > 0)
                    repository_.printWarning("can not enable %s: %s conflicts with it", p.name.c_str(), q.fullName().c_str());
                p.pending = PendingAction::none;
                return;
            }
        }
    }
}

// One pass over the records; true as soon as one of them changed.
bool PendingPlanner::retireOnce()
{
    for (const auto& owned : repository_.installed) {
        InstalledPackage& p = *owned;
        for (const auto& dependency : p.dependencies) {
            bool satisfied = false;
            bool inactive = false;
            for (const InstalledPackage* candidate : candidates(dependency)) {
                satisfied = satisfied || candidate->active() || candidate->enabling();
                inactive = inactive || (candidate->disabled && candidate->pending != PendingAction::enable)
                    || (!candidate->disabled && candidate->pending == PendingAction::disable);
            }
            if (satisfied)
                continue;
            if (!inactive) {
                if (p.pending != PendingAction::uninstall) {
                    p.pending = PendingAction::uninstall;
                    return true;
                }
                continue;
            }
            bool settled = p.pending == PendingAction::uninstall || p.pending == PendingAction::disable
                || (p.disabled && p.pending == PendingAction::none);
            if (!settled) {
                p.pending = PendingAction::disable;
                return true;
            }
        }
    }
    return false;
}

void PendingPlanner::retireBroken()
{
    while (retireOnce()) {
    }
}

void PendingPlanner::followMembers()
{
    for (const auto& owned : repository_.installed) {
        InstalledPackage& b = *owned;
        if (!b.isBundle || b.pending == PendingAction::uninstall)
            continue;
        bool anyMember = false;
        bool memberStays = false;
        bool allLeaving = true;
        for (const auto& m : repository_.installed) {
            if (m->bundle.name != b.name || !m->isMember() || isPlaceholder(*m))
                continue;
            anyMember = true;
            memberStays = memberStays || m->willBeActive();
            allLeaving = allLeaving
                && (m->pending == PendingAction::uninstall || (!m->disabled && m->pending == PendingAction::enable));
        }
        if (memberStays)
            continue;
        if (allLeaving || !anyMember || !b.disabled)
            b.pending = PendingAction::uninstall;
        else if (b.pending == PendingAction::enable)
            b.pending = PendingAction::none;
    }
}

bool PendingPlanner::refuseWhenNothingStays()
{
    if (repository_.installed.empty())
        return false;
    for (const auto& record : repository_.installed)
        if (record->willBeActive())
            return false;
    for (const auto& record : repository_.installed)
        record->pending = PendingAction::none;
    if (verbosity_ > 0)
        repository_.printError("can not uninstall or disable all packages");
    return true;
}

void PendingPlanner::collect(Records& toUndo, Records& toEnable)
{
    std::vector<PackageInfo*> enabling;
    for (const auto& record : repository_.installed) {
        if (record->pending == PendingAction::uninstall || record->pending == PendingAction::disable)
            toUndo.push_back(record.get());
        else if (record->pending == PendingAction::enable)
            enabling.push_back(record.get());
    }
    orderSelection(repository_, enabling, std::nullopt, false);
    for (PackageInfo* info : enabling)
        toEnable.push_back(static_cast<InstalledPackage*>(info));
}

} // namespace

bool planPending(Repository& repository, Records& toUndo, Records& toEnable, int verbosity)
{
    PendingPlanner planner(repository, verbosity);
    planner.passBundleActions();
    planner.forEachLive([&](InstalledPackage& p) { planner.activateDependencies(p); });
    planner.forEachLive([&](InstalledPackage& p) { planner.resolveConflicts(p); });
    planner.retireBroken();
    planner.followMembers();
    if (planner.refuseWhenNothingStays())
        return false;
    planner.collect(toUndo, toEnable);
    return true;
}

bool settlePending(Repository& repository, FileTransaction& transaction, int verbosity)
{
    Records toUndo;
    Records toEnable;
    if (!planPending(repository, toUndo, toEnable, verbosity))
        return false;
    for (InstalledPackage* record : toUndo) {
        std::string name = record->fullName();
        if (record->pending == PendingAction::uninstall) {
            if (verbosity > 1)
                repository.setStatus("uninstalling " + name + "...");
            removeRecord(*record, transaction);
            repository.take(record);
            if (verbosity > 1)
                repository.printInfo("uninstalled %s", name.c_str());
        } else {
            if (verbosity > 0)
                repository.setStatus("disabling " + name + "...");
            writeDisabledMarker(*record, transaction);
            if (verbosity > 0)
                repository.printInfo("disabled %s", name.c_str());
        }
    }
    for (InstalledPackage* record : toEnable) {
        std::string name = record->fullName();
        if (verbosity > 0)
            repository.setStatus("enabling " + name + "...");
        writeEnabledMarker(*record, transaction);
        if (verbosity > 0)
            repository.printInfo("enabled %s", name.c_str());
    }
    return !toUndo.empty() || !toEnable.empty();
}
