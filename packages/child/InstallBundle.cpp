#include "packages/child/InstallPackage.h"

#include "packages/child/KeptCopy.h"
#include "packages/database/InstallMessages.h"
#include "packages/database/RecordFiles.h"
#include "packages/database/TargetPaths.h"
#include "packages/format/PackageInfoReader.h"
#include "packages/plan/CheckInstall.h"
#include "packages/plan/SettlePending.h"

namespace {

// Members the bundle names in its disabled-members part get a stand-in that
// conflicts with them, so that checkInstall has them installed disabled.
// The stand-ins are never written to disk.
void addDisabledMemberStandIns(Repository& repository, PartReader& reader, const NameSet& nameSet)
{
    std::vector<PackageRef> names;
    // A list cut short gives the names before the cut; the signature check
    // still judges the whole file.
    (void)readRefList(reader, names);
    for (const auto& entry : names) {
        if (nameSet.contains(entry.name))
            continue;
        auto standIn = std::make_unique<InstalledPackage>();
        standIn->conflicts.push_back({entry.name, 0, 0, 0});
        repository.installed.push_back(std::move(standIn));
    }
    reader.nextPart();
}

} // namespace

int installBundle(Repository& repository, FileTransaction& transaction, PartReader& reader, const NameSet& nameSet,
    std::string* outDir, bool* outBoot)
{
    if (outBoot)
        *outBoot = false;
    auto owned = std::make_unique<InstalledPackage>();
    InstalledPackage& b = *owned;
    if (!readPackageInfo(b, reader) || !b.dependencies.empty() || !b.provides.empty() || !b.conflicts.empty())
        return bundleBroken;
    if (!isSafeRecordName(b.name)) {
        reportBroken(repository, b);
        return bundleBroken;
    }
    // Where the copy goes is known before the payload passes through it.
    if (b.hasPayload && outDir)
        *outDir = packageDir(b, false);
    if (outDir)
        placeKeptCopy(reader, *outDir);
    if (reader.partType() == PartType::payload)
        reader.nextPart();

    if (checkInstall(repository, b, false, 0) & ~installNewer)
        return bundleRefused;
    if (InstalledPackage* old = repository.getInstalled(b.name)) {
        removeRecord(*old, transaction);
        repository.take(old);
    }
    if (!prepareRecordDir(b, transaction, false) || !writeRecord(repository, b, transaction, false))
        return bundleBroken;

    PackageRef bundleRef {b.name, b.version, b.version, 0};
    repository.installed.push_back(std::move(owned));
    TextSet formerMembers;
    for (const auto& record : repository.installed)
        if (record->bundle.name == bundleRef.name && record->isMember())
            formerMembers.insert(record->name);

    if (reader.partType() == PartType::disabledMembers)
        addDisabledMemberStandIns(repository, reader, nameSet);

    int count = 0;
    while (reader.partType() == PartType::packageHeader) {
        bool memberBoot = false;
        InstalledPackage* member = installOne(repository, transaction, reader, nameSet, &bundleRef, nullptr, &memberBoot);
        if (!member)
            return bundleRefused;
        formerMembers.erase(member->name);
        ++count;
        if (memberBoot && outBoot)
            *outBoot = true;
    }
    if (reader.partType() == PartType::architecture)
        reader.nextPart();
    if (reader.partType() != -1)
        return bundleRefused;
    if (count == 0)
        return bundleEmpty;

    for (const auto& record : repository.installed)
        if (formerMembers.contains(record->name))
            record->pending = PendingAction::uninstall;
    settlePending(repository, transaction, 0);
    repository.setStatus("");
    repository.holdInfo(bundleRef.fullName(), "installed " + bundleRef.fullName());
    return bundleInstalled;
}
