#include "packages/InstallPackage.h"

#include "packages/FileEntry.h"
#include "packages/FilesStream.h"
#include "packages/InstallMessages.h"
#include "packages/TargetPaths.h"

#include <cerrno>

namespace {

constexpr size_t copyPiece = 16384;

// What the files of one package may make the child hold until the commit:
// each file's path, kept for the record and as the transaction's key, and
// about this much beside (the temporary file's path, the nodes of both).
// The child runs on machines of 128 MiB, beside the installer and, in the
// hard-disk installation, every package in memory; 24 MiB is about 70,000
// files of the usual names.
constexpr size_t heldPerFile = 256;
constexpr size_t heldLimit = size_t(24) << 20;

// cutShort blames the package and writeFailed the target, so the caller can choose the matching
// report.
enum class CopyResult { done, cutShort, writeFailed };

CopyResult copyContent(ByteSource& files, OutputFile& out, uint32_t size)
{
    // Static, so the 16384 bytes stay off the stack; all calls share it, so two copies must not
    // run at once.
    static uint8_t piece[copyPiece];
    while (size > 0) {
        size_t want = std::min<size_t>(size, sizeof piece);
        if (files.readFull(piece, want) != ssize_t(want))
            return CopyResult::cutShort;
        out.write(piece, want);
        if (out.bad())
            return CopyResult::writeFailed;
        size -= uint32_t(want);
    }
    return CopyResult::done;
}

// Where an entry goes: below "/flash" (or "." when relative), below "/x/"
// and the package's name while it is disabled.
std::string targetPath(const InstalledPackage& record, const std::string& name, bool relative)
{
    std::string path = relative ? "." : "";
    // For a disabled package foo, the name bin/a becomes /flash/x/foo/bin/a, or ./x/foo/bin/a when
    // relative.
    if (record.disabled)
        path += "/x/" + record.name;
    if (!name.starts_with("/"))
        path += "/";
    path += name;
    return relative ? path : "/flash" + path;
}

} // namespace

bool writeFiles(Repository& repository, InstalledPackage& record, FileTransaction& transaction, PartReader& reader,
    bool relative)
{
    FilesStream files(reader);
    size_t held = 0;
    for (;;) {
        FileEntry entry;
        FileEntryRead got = readFileEntry(files, entry);
        if (got == FileEntryRead::end)
            return true;
        // A name that could lead out of the target makes the package broken.
        if (got == FileEntryRead::broken || !isSafePackageName(entry.name)) {
            reportBroken(repository, record);
            return false;
        }
        if (!entry.written()) {
            skipBytes(files, entry.size);
            continue;
        }
        std::string full = targetPath(record, entry.name, relative);
        // A link already in the target must not lead the file out of it,
        // and no file may take the place of what the installer keeps.
        if (!namesFile(entry.name) || !transaction.staysBeneath(full) || transaction.reserves(full)
            || (!relative && isInstallerFile(full))) {
            reportBroken(repository, record);
            return false;
        }
        held += 2 * full.size() + heldPerFile;
        if (held > heldLimit) {
            reportTooManyFiles(repository, record);
            return false;
        }
        auto out = transaction.createFile(full, entry.size, entry.mode);
        if (!out->isOpen()) {
            reportCreationFailure(repository, record, entry.name, errno);
            return false;
        }
        record.files.insert(full);
        switch (copyContent(files, *out, entry.size)) {
        case CopyResult::cutShort:
            reportBroken(repository, record);
            return false;
        case CopyResult::writeFailed:
            reportCreationFailure(repository, record, entry.name, errno);
            return false;
        case CopyResult::done:
            break;
        }
        if (!out->close()) {
            reportCreationFailure(repository, record, entry.name, errno);
            return false;
        }
        showProgress(repository, record, reader);
    }
}
