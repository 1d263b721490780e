#pragma once

#include <string>
#include <string_view>

// The running kernel's module directory, "/lib/modules/RELEASE".
std::string moduleDirectory();

// The kernel's name of the module a list path names: the file name without
// ".ko", with "_" for "-".
std::string moduleName(std::string_view modulePath);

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

// Removes the files of a loaded list whose modules the kernel now holds,
// when the module directory lies in memory (the medium's initramfs): such a
// file is of no more use, and the installation needs the memory. A file
// whose module did not load stays for a later list that names it too; on a
// file system of disks nothing is removed.
void releaseModuleFiles(const char* const* modulePaths);
