#pragma once

#include "packages/database/Repository.h"
#include "packages/format/PackageInfo.h"

// Result bits.
inline constexpr int installNewer = 1;
inline constexpr int installOlder = 2;
inline constexpr int installUnusable = 8;      // wrong architecture or a dependency missing
inline constexpr int installConflicting = 16;
inline constexpr int installSame = 32;

// Option bits: which findings stay silent (the result bits are set all the same).
inline constexpr int quietOlder = 2;
inline constexpr int quietUnusable = 8;
inline constexpr int quietConflicts = 16;
inline constexpr int quietSame = 32;

// How candidate stands against the installed packages, with the messages
// the options allow; a member of a bundle prints nothing.
int checkInstall(Repository& repository, const PackageInfo& candidate, bool member, int options);
