#pragma once

#include "packages/database/InstalledPackage.h"

#include <cstdarg>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The package database of one package-installing process, in load order
// with new records appended, and the package manager's console output.
class Repository {
public:
    std::string architecture;
    std::vector<std::unique_ptr<InstalledPackage>> installed;
    std::string statusLine;
    bool quiet = false;

    // Index of the first record named exactly name, or -1.
    int findInstalled(std::string_view name) const;
    InstalledPackage* getInstalled(std::string_view name) const;
    // Whether this very record is in the database.
    bool holds(const InstalledPackage* record) const;
    // Takes record out of the database and hands it over.
    std::unique_ptr<InstalledPackage> take(const InstalledPackage* record);

    // The status line, rewritten in place.
    void setStatus(std::string_view text);
    // One message line each, kept above the status line. Errors and infos
    // clear the status line first; warnings keep it.
    void printError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void printWarning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void printInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // What a successful installation says is held until the commit has put
    // it in place: printHeld prints it (an empty line prints nothing),
    // dropHeld forgets it. heldSubject names the package for a failure.
    void holdInfo(std::string subject, std::string line);
    void printHeld();
    void dropHeld();
    const std::string& heldSubject() const { return heldSubject_; }

private:
    std::string heldSubject_;
    std::vector<std::string> held_;

    void printMessage(const char* prefix, const char* format, va_list arguments) __attribute__((format(printf, 3, 0)));
};

// The process's one database, created empty on first use.
Repository& theRepository();

// Reads the database of the target mounted on "/flash".
void loadRepository(Repository& repository, bool quiet, std::string_view architecture);
