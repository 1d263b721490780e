#pragma once

#include "base/ByteStream.h"
#include "packages/database/InstalledPackage.h"
#include "packages/database/NameSet.h"
#include "packages/database/Repository.h"
#include "packages/format/PartReader.h"
#include "packages/transaction/FileTransaction.h"

#include <string>

// The steps of installing one package stream into the transaction.

// Installs the package or bundle on input, copying every byte read to
// copyTarget. outDir receives the database directory that keeps the copy
// (empty when none does), outBoot whether the copy becomes the boot image.
[[nodiscard]] int installStream(Repository& repository, FileTransaction& transaction, ByteSource& input, const NameSet& nameSet,
    ByteSink* copyTarget, std::string& outDir, bool& outBoot);

// One package whose header the reader stands on, as a member of bundleRef
// when that is given. The installed record (or, when the same version is
// there already, that record), or none.
InstalledPackage* installOne(Repository& repository, FileTransaction& transaction, PartReader& reader,
    const NameSet& nameSet, const PackageRef* bundleRef, std::string* outDir, bool* outBoot);

enum BundleResult { bundleInstalled = 0, bundleBroken = 1, bundleRefused = 2, bundleEmpty = 3 };
[[nodiscard]] int installBundle(Repository& repository, FileTransaction& transaction, PartReader& reader, const NameSet& nameSet,
    std::string* outDir, bool* outBoot);

// Writes a package whose header has been read: payload skipped, files,
// signature, database record.
[[nodiscard]] bool installPackage(Repository& repository, InstalledPackage& record, FileTransaction& transaction, PartReader& reader,
    bool relative);

[[nodiscard]] bool writeFiles(Repository& repository, InstalledPackage& record, FileTransaction& transaction, PartReader& reader,
    bool relative);

// The status line while a package is written.
void showProgress(Repository& repository, const InstalledPackage& record, const PartReader& reader);

// Whether the environment asks for boot packages to be kept as a boot image.
bool bootImageWanted();
