/*
 * Words the failure messages of an installation and prints them through the repository. Creation
 * and commit failures share one choice by system error, made in reportCommitFailure; a record is
 * named by its displayName, so a bundle member's failure names the bundle.
 */
#include "packages/database/InstallMessages.h"

#include <cerrno>
#include <cstring>
#include <string>

void reportBroken(Repository& repository, const InstalledPackage& record)
{
    repository.printError("installation of %s failed: broken package", record.displayName().c_str());
}

void reportTooManyFiles(Repository& repository, const InstalledPackage& record)
{
    repository.printError("installation of %s failed: too many files", record.displayName().c_str());
}

void reportCommitFailure(Repository& repository, const std::string& subject, std::string_view fileName, int error,
    bool inMemory)
{
    // This test comes before the plain ENOSPC one, which would blame the disk. ENOMEM without
    // inMemory falls through to the last form, with strerror's text.
    if (inMemory && (error == ENOSPC || error == ENOMEM))
        repository.printError("installation of %s failed: not enough memory", subject.c_str());
    else if (error == ENOSPC)
        repository.printError("installation of %s failed: disk is too small", subject.c_str());
    else if (error == EIO)
        repository.printError("installation of %s failed: disk error", subject.c_str());
    else
        repository.printError("installation of %s failed: could not create %s: %s", subject.c_str(),
            std::string(fileName).c_str(), strerror(error));
}

void reportCreationFailure(Repository& repository, const InstalledPackage& record, std::string_view fileName, int error,
    bool inMemory)
{
    reportCommitFailure(repository, record.displayName(), fileName, error, inMemory);
}
