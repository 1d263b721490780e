#pragma once

#include "base/TextOrder.h"
#include "packages/format/PackageInfo.h"

#include <string>

enum class PendingAction { none = 0, uninstall = 1, enable = 2, disable = 3 };

// One record of the package database of the target.
class InstalledPackage : public PackageInfo {
public:
    InstalledPackage() = default;
    explicit InstalledPackage(std::string packageName) { name = std::move(packageName); }

    // Full paths of the installed files, each beginning with "/flash" (or
    // with "." when installed relative to the working directory).
    TextSet files;
    // For a bundle member: the bundle's name and, when known, its version as
    // both bounds; an empty name otherwise.
    PackageRef bundle;
    bool disabled = false;
    // The disabled or enabled state was the user's choice.
    bool userForced = false;
    PendingAction pending = PendingAction::none;

    bool isMember() const { return !bundle.name.empty(); }
    // Enabled with nothing pending.
    bool active() const { return !disabled && pending == PendingAction::none; }
    // Disabled with an enable pending.
    bool enabling() const { return disabled && pending == PendingAction::enable; }
    // Active now or about to be enabled.
    bool willBeActive() const { return active() || enabling(); }

    // The name the package manager's messages use: the bundle's for a member.
    std::string displayName() const;
};

// "/flash/var/pdb/" + name + "/", with "." in front when relative.
std::string packageDir(const InstalledPackage& record, bool relative);
