#pragma once

#include <string_view>

// Names inside packages and database files are outside input: they must
// never lead a write or a removal out of the target tree.

// Whether a file name from a package stays below the prefix it is put
// under: not empty, not the prefix itself, no ".." component, and no byte
// (zero, line feed) that would change the name on its way to the system or
// into the database's "files" list.
bool isSafePackageName(std::string_view name);

// Whether a name from a package names a file: it does not end in "/" or
// in a "." component, which would put the file at its directory's place.
bool namesFile(std::string_view name);

// Whether path (below "/flash") is one of the files the installer writes
// beside the packages: the kept copy of a package, the boot image, the
// upgrade marker.
bool isInstallerFile(std::string_view path);

// Whether a recorded file lies below "/flash/" without leaving it.
bool isInsideTarget(std::string_view path);

// Whether a package name can serve as the name of its database directory
// (and of its "/x/" directory): one plain path component.
bool isSafeRecordName(std::string_view name);
