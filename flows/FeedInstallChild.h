#pragma once

#include "base/ByteStream.h"
#include "packages/NameSet.h"

#include <cstdio>

// What the caller says when a feed goes wrong, one line each, printed on
// channel; a null text prints nothing.
struct FeedMessages {
    FILE* channel;
    // No child could be started.
    const char* notStarted;
    // The source failed; printed once the child has been finished.
    const char* readFailed;
    // The child stopped taking bytes; printed before it is finished.
    const char* writeFailed;
};

// The one way a package's bytes reach an installing child, whether they come
// from a file, from memory or from the network: starts a child with nameSet
// (in system mode unless systemMode is false: the network installation's
// driver package goes into the installer's own root), writes everything source yields into it in blocks of at most
// 4096 bytes, one write per block, and finishes the child. The child's own
// verdict is what it prints and leaves on disk; true here means every byte
// was handed over. On false the matching message has been printed and no
// child is left behind.
bool feedInstallChild(ByteSource& source, const NameSet& nameSet, const FeedMessages& messages, bool quiet = false,
                      bool systemMode = true);
