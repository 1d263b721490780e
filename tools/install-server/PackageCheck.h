#pragma once

#include "tools/install-server/ServedFiles.h"
#include "tools/install-server/ServerOptions.h"

#include <string>

// Checks every package the server would send (driver packages included) the
// way the installer will: well formed and signed with the key the
// installer build trusts, or the one given. Prints each package that
// fails; false when any does, so that a lab learns of it before the first
// router rather than half-way through a rack.
bool verifyServedPackages(const ServedContent& content, const std::string& publicKeyFile);

// What one server run serves: the files and driver packages the options
// name, every package checked as above. False after the messages.
bool loadCheckedContent(const ServerOptions& options, ServedContent& content);
