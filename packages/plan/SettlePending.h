#pragma once

#include "packages/database/InstalledPackage.h"
#include "packages/database/Repository.h"
#include "packages/transaction/FileTransaction.h"

#include <vector>

// Brings the database back into a consistent state: what lost a dependency
// goes, what needs a disabled package enables it, what conflicts with an
// active package is disabled, bundles follow their members. True when
// anything was disabled, enabled or uninstalled.
bool settlePending(Repository& repository, FileTransaction& transaction, int verbosity);

// The pending actions of the database: uninstalls and disables in toUndo,
// enables in install order in toEnable. False, with every pending action
// cleared, when no package would stay active.
bool planPending(Repository& repository, std::vector<InstalledPackage*>& toUndo,
    std::vector<InstalledPackage*>& toEnable, int verbosity);
