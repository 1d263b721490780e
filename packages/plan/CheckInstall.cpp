/*
 * Decides whether a candidate can be installed beside what the repository already holds. The
 * version comparison sets the base of the result, and the checks for architecture, dependencies
 * and conflicts then add their bits. All of them run whatever has been printed, so the result does
 * not depend on the quiet options, which affect messages alone.
 */
#include "packages/plan/CheckInstall.h"

#include "packages/format/Matching.h"

namespace {

bool hasProvider(const Repository& repository, const PackageRef& dependency)
{
    // Disabled records and placeholders can not meet a dependency; a record can do so by its own
    // name and version or through its provides list.
    for (const auto& record : repository.installed)
        if (!record->disabled && !isPlaceholder(*record) && (satisfies(*record, dependency) || provides(*record, dependency)))
            return true;
    return false;
}

} // namespace

int checkInstall(Repository& repository, const PackageInfo& candidate, bool member, int options)
{
    int result = 0;
    // Set from the start for a member, which gets no messages, and set after the first message
    // otherwise, so that one package is reported once. A message held back by an option leaves it
    // unset, and a later reason can still be printed.
    bool silent = member;
    std::string name = candidate.fullName();

    // A "branding" package may always be installed again.
    const InstalledPackage* existing = repository.getInstalled(candidate.name);
    if (existing && existing->name != "branding") {
        int comparison = compareVersions(candidate, *existing);
        if (comparison < 0) {
            result = installOlder;
            if (!silent && !(options & quietOlder)) {
                repository.printWarning("omitting package %s: newer package %s is already installed", name.c_str(),
                    existing->fullName().c_str());
                silent = true;
            }
        } else if (comparison == 0) {
            result = installSame;
            if (!silent && !(options & quietSame)) {
                repository.printWarning("omitting package %s: it is already installed", name.c_str());
                silent = true;
            }
        } else {
            result = installNewer;
        }
    }

    // An empty architecture fits any repository.
    if (!candidate.architecture.empty() && candidate.architecture != repository.architecture) {
        result |= installUnusable;
        if (!silent && !(options & quietUnusable)) {
            repository.printError("can not install %s: it is not made for %s, but for %s", name.c_str(),
                repository.architecture.c_str(), candidate.architecture.c_str());
            silent = true;
        }
    }

    for (const auto& dependency : candidate.dependencies) {
        if (hasProvider(repository, dependency))
            continue;
        result |= installUnusable;
        if (!silent && !(options & quietUnusable)) {
            repository.printError("can not install %s: %s is not installed, but is required", name.c_str(),
                dependency.fullName().c_str());
            silent = true;
        }
        // One missing dependency settles the result, so the others are not looked at.
        break;
    }

    for (const auto& record : repository.installed) {
        // The installed record's view is asked for, with the candidate as the other side.
        if (record->disabled || !conflictsWith(*record, candidate))
            continue;
        result |= installConflicting;
        if (!silent && !(options & quietConflicts))
            repository.printError("can not install %s: it conflicts with %s", name.c_str(), record->fullName().c_str());
        break;
    }
    return result;
}
