#pragma once

#include "packages/database/InstalledPackage.h"
#include "packages/database/Repository.h"
#include "packages/transaction/FileTransaction.h"

// Writes the files of one database record below "/flash/var/pdb/" + name +
// "/" (RecordLoading.h reads them). Every write goes through the transaction
// and lands at its commit.

// Whether the package directory can be used by this transaction.
[[nodiscard]] bool prepareRecordDir(const InstalledPackage& record, FileTransaction& transaction, bool relative);

// Schedules the record's metadata files (when it keeps them) and markers;
// false, with the message printed, when a metadata file cannot be written.
[[nodiscard]] bool writeRecord(Repository& repository, const InstalledPackage& record, FileTransaction& transaction, bool relative);

// Schedules the removal of the record's files and database directory.
void removeRecord(InstalledPackage& record, FileTransaction& transaction);

void writeDisabledMarker(InstalledPackage& record, FileTransaction& transaction);
void writeEnabledMarker(InstalledPackage& record, FileTransaction& transaction);
