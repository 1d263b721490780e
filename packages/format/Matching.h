#pragma once

#include "packages/format/PackageInfo.h"

#include <string_view>

// How packages name each other: dependencies, provides, conflicts, bundles.
// All pure.

// A placeholder record: version and build time both 0xFFFFFFFF.
bool isPlaceholder(const PackageInfo& package);

bool satisfies(const PackageInfo& package, const PackageRef& ref);
// Whether one provides entry of some package matches a reference.
bool providedBy(const PackageRef& entry, const PackageRef& ref);
bool provides(const PackageInfo& package, const PackageRef& ref);
bool hasName(const PackageInfo& package, std::string_view name);
// a needs b.
bool dependsOn(const PackageInfo& a, const PackageInfo& b);
// a, normally the installed one, conflicts with b.
bool conflictsWith(const PackageInfo& a, const PackageInfo& b);
// -1, 0 or 1.
int compareVersions(const PackageInfo& a, const PackageInfo& b);
