#pragma once

#include "packages/database/Repository.h"
#include "packages/format/PackageInfo.h"

#include <optional>
#include <vector>

// Filters list down to one copy per package (the newest, or with a floor
// the oldest, dropping those below the floor) and puts each package after
// what it depends on and after what conflicts with it.
void orderSelection(Repository& repository, std::vector<PackageInfo*>& list, std::optional<PackedVersion> floor, bool verbose);

// The selected packages of a medium in install order.
void planInstallOrder(const PackageList& medium, std::vector<PackageEntry*>& order);
