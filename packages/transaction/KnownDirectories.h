#pragma once

#include "base/TextOrder.h"

#include <cstddef>
#include <string>
#include <sys/types.h>

// What a transaction has found out about the directories of its target,
// each asked of the system once. Until the commit nothing changes the tree
// but the transaction's own staging, so what was true of a directory when
// it was first looked up stays true; a package of many files in a few
// directories then costs a few lookups, not several per file.
class KnownDirectories {
public:
    explicit KnownDirectories(std::string root) : root_(std::move(root)) {}

    enum class State {
        present,
        missing,
        // Below the root but reached through a link, through something
        // other than a directory, or by "..": not the target's to write.
        blocked,
    };

    struct Directory {
        State state = State::missing;
        // The nearest directory at or above this one that exists, with its
        // file system and the highest directory above it on that file system
        // (up to the root), where the staging of that file system goes. The
        // path is empty when nothing on the way exists.
        std::string nearest;
        dev_t device = 0;
        std::string top;
        // Missing and already counted among the directories the commit makes.
        bool counted = false;
    };

    // dir as the system finds it: below the root component by component
    // without following a link, elsewhere following links as any lookup does.
    const Directory& lookup(const std::string& dir);

    // How many missing directories from dir up to the nearest existing one
    // were not counted before; they are counted now.
    size_t countNewMissing(const std::string& dir);

private:
    Directory lookUpBelowRoot(const std::string& dir, const Directory& up);
    Directory lookUpElsewhere(const std::string& dir);

    std::string root_;
    TextMap<Directory> known_;
};
