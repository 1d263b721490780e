#include "packages/child/InstallPackage.h"

#include "packages/database/InstallMessages.h"
#include "packages/database/TargetPaths.h"
#include "packages/format/FileEntry.h"
#include "packages/format/FilesStream.h"
#include "packages/transaction/FileWriter.h"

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

// Hands size bytes of the files stream on to the writer in pieces of at
// most 16384 bytes, read straight into its buffer; false when the stream
// comes up short.
bool copyContent(ByteSource& files, FileWriter& writer, uint32_t size)
{
    while (size > 0) {
        size_t want = std::min<size_t>(size, copyPiece);
        if (files.readFull(writer.append(want), want) != ssize_t(want))
            return false;
        size -= uint32_t(want);
    }
    return true;
}

// Where an entry goes: below "/flash" (or "." when relative), below "/x/"
// and the package's name while it is disabled.
std::string targetPath(const InstalledPackage& record, const std::string& name, bool relative)
{
    std::string path = relative ? "." : "";
    if (record.disabled)
        path += "/x/" + record.name;
    if (!name.starts_with("/"))
        path += "/";
    path += name;
    return relative ? path : "/flash" + path;
}

} // namespace

// The files are made and written by a FileWriter while the stream is read
// on. Whatever stops the loop waits for the writer first: a failure it met
// came earlier in the package than the one here, and is the one told.
bool writeFiles(Repository& repository, InstalledPackage& record, FileTransaction& transaction, PartReader& reader,
    bool relative)
{
    // Nothing written counts before the signature is verified.
    FilesStream files(reader, false);
    FileWriter writer;
    size_t held = 0;
    auto failed = [&](auto report) {
        if (!writer.finish())
            reportCreationFailure(repository, record, writer.failedName(), writer.failedError());
        else
            report();
        return false;
    };
    auto broken = [&] { reportBroken(repository, record); };
    for (;;) {
        if (writer.failed())
            return failed(broken);
        FileEntry entry;
        FileEntryRead got = readFileEntry(files, entry);
        if (got == FileEntryRead::end) {
            if (writer.finish())
                return true;
            reportCreationFailure(repository, record, writer.failedName(), writer.failedError());
            return false;
        }
        // A name that could lead out of the target makes the package broken.
        if (got == FileEntryRead::broken || !isSafePackageName(entry.name))
            return failed(broken);
        if (!entry.written()) {
            skipBytes(files, entry.size);
            continue;
        }
        std::string full = targetPath(record, entry.name, relative);
        // A link already in the target must not lead the file out of it,
        // and no file may take the place of what the installer keeps.
        if (!namesFile(entry.name) || !transaction.staysBeneath(full) || transaction.reserves(full)
            || (!relative && isInstallerFile(full)))
            return failed(broken);
        held += 2 * full.size() + heldPerFile;
        if (held > heldLimit)
            return failed([&] { reportTooManyFiles(repository, record); });
        StagedFile staged = transaction.stageFile(full, entry.size, entry.mode);
        if (staged.temporary.empty()) {
            int error = errno;
            return failed([&] { reportCreationFailure(repository, record, entry.name, error); });
        }
        record.files.insert(full);
        writer.open(std::move(staged), entry.name, entry.size);
        if (!copyContent(files, writer, entry.size))
            return failed(broken);
        writer.close();
        showProgress(repository, record, reader);
    }
}
