#pragma once

#include "base/FileStream.h"
#include "packages/NameSet.h"

#include <memory>
#include <sys/types.h>

// The package-installing child started by startInstallChild and not yet
// waited for; -1 when there is none.
extern pid_t installChild;

// Starts a child that installs the one package (or bundle) file written into
// the returned stream: into the target on "/flash" in system mode, into this
// process's own root in driver mode. None when a child is already active or
// the child cannot be started. The child exits with status 0 when the
// package was installed (or was installed already) and 1 when it was not;
// the flows go by what it printed and left on disk, a host tool by the status.
std::unique_ptr<OutputFile> startInstallChild(const NameSet& nameSet, bool systemMode, bool quiet);

// The child's work on its standard input; 0 on success.
int installFromInput(const NameSet& nameSet, bool systemMode, bool quiet);
