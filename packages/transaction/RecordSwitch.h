#pragma once

#include <string>

// The last step of a commit, shared with the recovery of a killed one: the
// record directories staged in staging + "/records" replace those of the
// database, each by two renames (the old one into staging + "/old", the new
// one into place); a staged regular file instead of a directory stands for
// a record that goes. A "committed" directory in the staging, made first and
// durable with the records, says that the switch has begun and must be
// finished. The staging is removed at the end. False with errno set, and
// failedName the record, when a step fails; with undo set the records
// switched so far are then put back and the marker removed, and undone
// tells whether that worked.
[[nodiscard]] bool switchRecords(const std::string& staging, const std::string& database, std::string& failedName, bool undo = false,
    bool* undone = nullptr);
