/*
 * Unpacks a package's file entries from one stream into the target through a file transaction. For
 * each entry the name is checked, the target path built and checked for links, and the content
 * copied in pieces. The first failure is reported and ends the run with false; the end entry ends
 * it with true.
 */
#include "packages/InstallPackage.h"

#include "packages/FileEntry.h"
#include "packages/FilesStream.h"
#include "packages/InstallMessages.h"
#include "packages/TargetPaths.h"

#include <cerrno>

namespace {

constexpr size_t copyPiece = 16384;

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
            // The content follows its header in the stream, so it must be consumed before the next
            // header can be read.
            skipBytes(files, entry.size);
            continue;
        }
        std::string full = targetPath(record, entry.name, relative);
        // A link already in the target must not lead the file out of it.
        if (!transaction.staysBeneath(full)) {
            reportBroken(repository, record);
            return false;
        }
        auto out = transaction.createFile(full, entry.size, entry.mode);
        if (!out->isOpen()) {
            reportCreationFailure(repository, record, entry.name, errno);
            return false;
        }
        // Added before the content is copied, so the record also names a file whose copy then
        // fails.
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
        // Buffered bytes may be written only here, so a full disk can first show at the close.
        if (!out->close()) {
            reportCreationFailure(repository, record, entry.name, errno);
            return false;
        }
        showProgress(repository, record, reader);
    }
}
