#pragma once

#include "base/FileDescriptor.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// What a commit has changed among the files below its root, each change
// with what puts it back, so that a commit that fails leaves the tree as it
// found it and the next install finds nothing it did not record. What a
// change replaces or removes is not deleted but kept, linked or moved into
// the directory "kept" of the transaction's staging on the same file
// system; it goes with the staging once the commit is done. (A process
// killed in the commit leaves the staging to recoverTransactions, which
// removes what was kept: the files then stay as far as the commit got.)
class CommitUndo {
public:
    // stagingFor gives the transaction's staging directory on the file
    // system of an existing directory, or an empty text.
    CommitUndo(std::string root, std::function<std::string(const std::string&)> stagingFor);

    // Keeps the entry leaf of the directory parent (the one of key) in the
    // keeping directory of parent's file system: as a second link when
    // link is set, the entry staying, else by moving it there. False, with
    // nothing done and errno set, when it cannot be kept.
    bool keep(int parent, const std::string& parentPath, const std::string& leaf, const std::string& key, bool link);

    // key did not exist and now does: undone by removing it.
    void placed(const std::string& key);
    // The empty directory key, with mode, was removed.
    void removedDirectory(const std::string& key, mode_t mode);
    // Where a ParentChain notes the directories it makes; take them with
    // tookDirectories after each of its calls, so that they keep their place
    // among the other changes.
    std::vector<std::string>* madeDirectories() { return &made_; }
    void tookDirectories();

    // A text that lives as long as the undo, for a key that is no
    // operation's own.
    const std::string& own(std::string key);

    // Puts back every change, the last first. Failures are passed over:
    // each change is put back on its own.
    void rollBack();

private:
    enum class Kind { placed, kept, removedDirectory, madeDirectory };
    struct Change {
        Kind kind;
        const std::string* key;
        uint32_t number = 0;
        uint32_t place = 0;
        mode_t mode = 0;
    };
    struct KeepingPlace {
        FileDescriptor dir;
        bool usable = false;
    };

    KeepingPlace& placeOf(int parent, const std::string& parentPath, uint32_t& index);

    std::string root_;
    std::function<std::string(const std::string&)> stagingFor_;
    std::vector<Change> changes_;
    std::deque<std::string> owned_;
    std::vector<std::string> made_;
    std::map<dev_t, uint32_t> placeOfDevice_;
    std::vector<KeepingPlace> places_;
    uint32_t kept_ = 0;
};
