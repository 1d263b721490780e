#pragma once

#include "network/InstallLink.h"

#include <string_view>

// The steps of a network installation that are pure protocol, shared by the
// installer's flow and by whatever else plays the client.

// Broadcasts driver requests for the kernel release, without limit, until a
// server offers drivers; then the link holds a new transfer for them.
void awaitDriverOffer(InstallLink& link, std::string_view release);

// Asks the bound server to start sending files; false when it never answers.
[[nodiscard]] bool requestStart(InstallLink& link);

// Tells the server the installation is done, again every second, until it
// answers "TERM" (true) or the console descriptor (-1 for none) is readable
// (false). The key itself is not read.
bool awaitTermination(InstallLink& link, int consoleFd);
