#pragma once

#include "base/FileStream.h"

// Closes the stream into the package-installing child and waits for the
// child: its raw wait status, or -1 when no child is active, the close fails
// or the wait does. A started child is always waited for.
int finishInstallChild(OutputFile& stream);
