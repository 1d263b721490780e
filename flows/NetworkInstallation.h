#pragma once

#include "base/FileDescriptor.h"
#include "disk/InstallTarget.h"
#include "flows/FeedInstallChild.h"
#include "network/InstallLink.h"

#include <cstdint>
#include <string>
#include <string_view>

// The network installation and its pieces that stand on their own.

[[nodiscard]] bool runNetworkInstall(InstallTarget& target);

// Which child a file goes to: a package for the new system, or the driver
// package for the installer's own root.
enum class InstallMode { system, driver };

// Hands the link's current file, as it arrives, to an installing child; how
// the feed ended (true when every byte of it reached the child).
FeedOutcome pipeFileToInstaller(InstallTarget& target, InstallLink& link, InstallMode mode);

// The machine label from "label.txt" on a floppy, or the default label.
std::string readDiskLabel();

// The letters and digits of the first 63 characters; the default label
// when none are left.
std::string machineLabelFrom(std::string_view text);

// The machine label from the first line of a label file (its first 63
// characters), the default label when there is none.
std::string machineLabelFromFile(const char* path);

// Where a configuration script of that name and size is written: into the
// new system, or "/empty" when it is empty. False for a name that would
// climb out of the new system with a ".." component, and for one that
// cannot travel (a NUL or another control byte).
[[nodiscard]] bool configurationScriptPath(const std::string& name, int32_t size, std::string& path);

// A configuration script's file, made (or emptied) at a path that
// configurationScriptPath gave. It is opened below the new system's root one
// component at a time and never through a symbolic link: whatever put links
// into the new tree (the kept configuration, a package) may point them
// anywhere, at the installer's own files or at a program the finishing step
// runs, and a script from the network must land at its own name and nowhere
// else. file is invalid with errno set (ELOOP for a link on the way, ENOENT
// for a missing directory) when it cannot be had.
struct ScriptFile {
    FileDescriptor directory;
    std::string leaf;
    FileDescriptor file;

    // Takes the file away again: a script cut short must not stay behind.
    void remove();
};
[[nodiscard]] ScriptFile createScriptFile(const std::string& path);
