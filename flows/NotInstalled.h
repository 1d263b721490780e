#pragma once

#include "flows/FeedInstallChild.h"

#include <string>
#include <string_view>

// The packages of an installation's order that did not go in: refused,
// broken, too large for the disk, or their child failed. The installation
// goes on with the next package, but one that misses any is not reported as
// installed.
class NotInstalled {
public:
    // Notes the package unless its feed ended with it installed: by the
    // name in its header, else by the name given.
    void note(const FeedOutcome& fed, std::string_view name);

    // The last lines of a finished installation: "Software installed." when
    // every package went in, otherwise "ERROR: not installed: " and their
    // names. True for the former.
    [[nodiscard]] bool announce() const;

private:
    std::string names_;
};
