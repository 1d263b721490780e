#pragma once

#include "base/ByteStream.h"
#include "packages/database/NameSet.h"

#include <cstdio>
#include <string>
#include <sys/wait.h>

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

// How a feed ended: whether every byte was handed over, the child's raw
// wait status (-1 when no child ran or it could not be waited for), and the
// package's full name as its header gives it (empty when the bytes did not
// begin like a package).
struct [[nodiscard]] FeedOutcome {
    bool handedOver = false;
    int childStatus = -1;
    std::string packageName;

    explicit operator bool() const { return handedOver; }
    // The child took every byte and said that the package is installed.
    bool installed() const
    {
        return handedOver && childStatus != -1 && WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0;
    }
};

// The one way a package's bytes reach an installing child, whether they come
// from a file, from memory or from the network: starts a child with nameSet
// (in system mode unless systemMode is false: the network installation's
// driver package goes into the installer's own root), writes everything
// source yields into it in blocks of at most 4096 bytes, one write per block,
// and finishes the child. The flows go by whether the bytes were handed over
// (the child's own verdict is what it prints and leaves on disk); host tools
// also look at the child's status. When the bytes were not handed over the
// matching message has been printed; no child is ever left behind.
FeedOutcome feedInstallChild(ByteSource& source, const NameSet& nameSet, const FeedMessages& messages,
                             bool quiet = false, bool systemMode = true);
