#include "packages/plan/OrderSelection.h"

#include "packages/format/Matching.h"

namespace {

// Whether another entry of the original list makes x redundant.
bool dropped(Repository& repository, const std::vector<PackageInfo*>& list, size_t index,
    std::optional<PackedVersion> floor, bool verbose)
{
    const PackageInfo& x = *list[index];
    if (floor && x.version < *floor) {
        repository.printWarning("ommitting package %s: not allowed", x.fullName().c_str());
        return true;
    }
    for (size_t other = 0; other < list.size(); ++other) {
        const PackageInfo& y = *list[other];
        if (other == index || !(hasName(y, x.name) || hasName(x, y.name)))
            continue;
        int comparison = compareVersions(y, x);
        if (floor)
            comparison = -comparison;
        if (comparison == 0) {
            if (x.isBundle && !y.isBundle)
                continue;
            // Two equal copies of one kind would drop each other: the first stays.
            if (x.isBundle == y.isBundle && other > index)
                continue;
            return true;
        }
        if (comparison > 0) {
            if (verbose)
                repository.printWarning(floor ? "omitting package %s: older package is already provided"
                                              : "omitting package %s: newer package is already provided",
                    x.fullName().c_str());
            return true;
        }
    }
    return false;
}

} // namespace

void orderSelection(Repository& repository, std::vector<PackageInfo*>& list, std::optional<PackedVersion> floor, bool verbose)
{
    std::vector<PackageInfo*> kept;
    for (size_t index = 0; index < list.size(); ++index)
        if (!dropped(repository, list, index, floor, verbose))
            kept.push_back(list[index]);

    std::vector<PackageInfo*> result;
    for (PackageInfo* x : kept) {
        auto position = result.begin();
        for (size_t r = result.size(); r > 0; --r) {
            if (dependsOn(*x, *result[r - 1]) || conflictsWith(*result[r - 1], *x)) {
                position = result.begin() + ptrdiff_t(r);
                break;
            }
        }
        result.insert(position, x);
    }
    list = std::move(result);
}

void planInstallOrder(const PackageList& medium, std::vector<PackageEntry*>& order)
{
    std::vector<PackageInfo*> selection;
    for (const auto& entry : medium)
        if (entry->selected)
            selection.push_back(entry.get());
    orderSelection(theRepository(), selection, PackedVersion(0), true);
    order.clear();
    for (PackageInfo* info : selection)
        order.push_back(static_cast<PackageEntry*>(info));
}
