#include "packages/child/InstallPackage.h"

#include "packages/child/KeptCopy.h"
#include "packages/database/InstallMessages.h"
#include "packages/database/RecordFiles.h"
#include "packages/signature/PackageSignature.h"

#include <cstdlib>

namespace {

constexpr size_t payloadPiece = 4096;

bool recorded(const PartReader& reader)
{
    return reader.magic() != unrecordedPackageMagic;
}

// The payload is carried in the kept copy only; it is read through in small
// pieces so that the status line moves.
void skipPayload(Repository& repository, const InstalledPackage& record, PartReader& reader)
{
    for (uint32_t left = reader.partLength(); left > 0;) {
        showProgress(repository, record, reader);
        uint32_t piece = std::min<uint32_t>(left, payloadPiece);
        if (!reader.skip(piece))
            break;
        left -= piece;
    }
    reader.nextPart();
}

// After the signature only an architecture part and an empty dependencies
// part may follow a package.
bool endsAfterSignature(PartReader& reader)
{
    if (reader.partType() == PartType::architecture)
        reader.nextPart();
    if (reader.partType() == PartType::dependencies && reader.partLength() == 0)
        reader.nextPart();
    return reader.partType() == -1;
}

} // namespace

bool bootImageWanted()
{
    return getenv("bootimage") != nullptr;
}

bool installPackage(Repository& repository, InstalledPackage& record, FileTransaction& transaction, PartReader& reader,
    bool relative)
{
    showProgress(repository, record, reader);
    if (recorded(reader) && !prepareRecordDir(record, transaction, relative))
        return false;
    if (reader.partType() == PartType::payload)
        skipPayload(repository, record, reader);
    if (reader.partType() == PartType::files) {
        // A boot package kept as a boot image is not unpacked.
        bool keptAsImage = !relative && record.bootPackage() && bootImageWanted();
        if (!keptAsImage && !writeFiles(repository, record, transaction, reader, relative))
            return false;
        reader.nextPart();
    }
    if (reader.partType() != PartType::signature || !verifyPackageSignature(reader)) {
        reportBroken(repository, record);
        return false;
    }
    reader.nextPart();
    if (!record.isMember() && !endsAfterSignature(reader)) {
        reportBroken(repository, record);
        return false;
    }
    // The kept copy must be whole before the package counts as installed.
    if (!reader.flushCopy()) {
        const KeptCopy* copy = KeptCopy::of(reader.copyTarget());
        reportCreationFailure(repository, record, "image", reader.copyError(), copy && copy->wentOut());
        return false;
    }
    if (recorded(reader) && !writeRecord(repository, record, transaction, relative))
        return false;
    if (!relative && record.bootPackage())
        (void)transaction.createFile("/flash/UPGRADED", 1, 0)->close(); // a marker: its content does not count
    // Said once the commit has put the package in place.
    if (!record.isMember()) {
        repository.setStatus("");
        repository.holdInfo(record.displayName(),
            std::string("installed ") + (record.disabled ? "(disabled) " : "") + record.fullName());
    }
    return true;
}
