#pragma once

#include <string>

// The running kernel's module directory, "/lib/modules/RELEASE".
std::string moduleDirectory();

// Inserts one driver module, given by its path under
// "/lib/modules/RELEASE/": 0 on success, -1 when the kernel refuses it or
// the file cannot be opened or mapped. A missing file is skipped without a
// message; the medium decides which modules exist.
int loadModule(const char* modulePath);

// Loads each module of a null-terminated list in order; one failure never
// stops the list. The loader resolves no dependencies: the medium places its
// module files so that the order of the list satisfies them. A driver for
// PCI devices the machine lacks is left out (see PresentHardware).
void loadModuleList(const char* const* modulePaths);
