#include "packages/child/InstallPackage.h"

#include "packages/child/KeptCopy.h"
#include "packages/database/InstallMessages.h"
#include "packages/database/RecordFiles.h"
#include "packages/database/TargetPaths.h"
#include "packages/format/PackageInfoReader.h"
#include "packages/plan/CheckInstall.h"
#include "packages/plan/SettlePending.h"
#include "packages/signature/PackageSignature.h"

namespace {

// The copy of a package that is installed already still replaces the kept
// image, so it must be the signed package: read on to its signature.
bool signatureHolds(PartReader& reader)
{
    while (reader.partType() != PartType::signature && reader.partType() != -1)
        reader.nextPart();
    return reader.partType() == PartType::signature && verifyPackageSignature(reader);
}

// What checkInstall needs of a record that settling may destroy.
void summarize(const InstalledPackage& record, PackageInfo& summary)
{
    summary.name = record.name;
    summary.version = record.version;
    summary.architecture = record.architecture;
    summary.dependencies = record.dependencies;
}

} // namespace

InstalledPackage* installOne(Repository& repository, FileTransaction& transaction, PartReader& reader,
    const NameSet& nameSet, const PackageRef* bundleRef, std::string* outDir, bool* outBoot)
{
    auto record = std::make_unique<InstalledPackage>();
    if (!readPackageInfo(*record, reader))
        return nullptr;
    // The name becomes a directory of the target.
    if (!isSafeRecordName(record->name)) {
        reportBroken(repository, *record);
        return nullptr;
    }
    bool member = bundleRef != nullptr;
    if (member && record->name == bundleRef->name)
        return nullptr;
    if (record->hasPayload && outDir)
        *outDir = packageDir(*record, false);
    if (outDir)
        placeKeptCopy(reader, *outDir);

    int result = checkInstall(repository, *record, member,
        member ? quietOlder | quietUnusable | quietConflicts | quietSame : quietConflicts);
    auto kept = nameSet.find(record->name);
    record->disabled = kept != nameSet.end() && kept->second;
    record->userForced = kept != nameSet.end();
    // A conflict does not refuse the package: it is installed disabled.
    if (result & installConflicting) {
        result &= ~installConflicting;
        record->disabled = true;
    }
    if (result & ~installNewer) {
        if (member) {
            while (reader.partType() != PartType::packageHeader && !reader.failed())
                reader.nextPart();
            return repository.getInstalled(record->name);
        }
        if (!(result & installSame))
            return nullptr;
        if (outDir && !outDir->empty() && !signatureHolds(reader)) {
            reportBroken(repository, *record);
            return nullptr;
        }
        repository.holdInfo(record->displayName(), "");
        return repository.getInstalled(record->name);
    }

    if (member)
        record->bundle = *bundleRef;
    if (reader.magic() != unrecordedPackageMagic) {
        if (InstalledPackage* old = repository.getInstalled(record->name)) {
            removeRecord(*old, transaction);
            repository.take(old);
        }
    }
    if (!installPackage(repository, *record, transaction, reader, false))
        return nullptr;

    InstalledPackage* installed = record.get();
    PackageInfo summary;
    summarize(*record, summary);
    repository.installed.push_back(std::move(record));
    settlePending(repository, transaction, 0);
    // Settling may take the new record out again, when what it needs went
    // with the version it replaces: then it is not installed, and says why,
    // a bundle's member too, since the whole bundle then fails. Another
    // record of the same name (a second bundle's member) may stay before it.
    if (!repository.holds(installed)) {
        repository.dropHeld();
        checkInstall(repository, summary, false, quietConflicts);
        return nullptr;
    }
    if (outBoot)
        *outBoot = installed->bootPackage() && bootImageWanted();
    return installed;
}
