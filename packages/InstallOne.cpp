#include "packages/InstallPackage.h"

#include "packages/CheckInstall.h"
#include "packages/InstallMessages.h"
#include "packages/PackageSignature.h"
#include "packages/PackageInfoReader.h"
#include "packages/RecordFiles.h"
#include "packages/SettlePending.h"
#include "packages/TargetPaths.h"

namespace {

// The copy of a package that is installed already still replaces the kept
// image, so it must be the signed package: read on to its signature.
bool signatureHolds(PartReader& reader)
{
    while (reader.partType() != PartType::signature && reader.partType() != -1)
        reader.nextPart();
    return reader.partType() == PartType::signature && verifyPackageSignature(reader);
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

    std::string name = record->name;
    bool boot = record->bootPackage();
    repository.installed.push_back(std::move(record));
    settlePending(repository, transaction, 0);
    if (outBoot)
        *outBoot = boot && bootImageWanted();
    return repository.getInstalled(name);
}
