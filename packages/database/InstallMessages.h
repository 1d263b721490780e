#pragma once

#include "packages/database/InstalledPackage.h"
#include "packages/database/Repository.h"

#include <string>
#include <string_view>

// "installation of %s failed: broken package".
void reportBroken(Repository& repository, const InstalledPackage& record);

// "installation of %s failed: too many files": more than one package may
// make the installing child hold.
void reportTooManyFiles(Repository& repository, const InstalledPackage& record);

// A file that could not be created or written, told apart by the system
// error: a full disk, a disk error, or anything else with its text. A file
// in the installer's own memory (inMemory) that found no room says "not
// enough memory" instead of blaming the disk.
void reportCreationFailure(Repository& repository, const InstalledPackage& record, std::string_view fileName, int error,
    bool inMemory = false);

// A commit that failed on fileName: the package named subject is not
// installed, told by the same forms as a creation failure.
void reportCommitFailure(Repository& repository, const std::string& subject, std::string_view fileName, int error,
    bool inMemory = false);
