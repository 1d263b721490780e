#pragma once

#include "packages/FileTransaction.h"
#include "packages/InstalledPackage.h"
#include "packages/Repository.h"

// The files of one database record below "/flash/var/pdb/" + name + "/".
// Every write goes through the transaction and lands at its commit.

// Fills what the database directory says about record: its metadata files
// when no image gave it a version, its markers and a scheduled action.
void loadRecordState(InstalledPackage& record);

// Whether the package directory can be used by this transaction.
bool prepareRecordDir(const InstalledPackage& record, FileTransaction& transaction, bool relative);

// Schedules the record's metadata files (when it keeps them) and markers;
// false, with the message printed, when a metadata file cannot be written.
bool writeRecord(Repository& repository, const InstalledPackage& record, FileTransaction& transaction, bool relative);

// Schedules the removal of the record's files and database directory.
void removeRecord(InstalledPackage& record, FileTransaction& transaction);

void writeDisabledMarker(InstalledPackage& record, FileTransaction& transaction);
void writeEnabledMarker(InstalledPackage& record, FileTransaction& transaction);
