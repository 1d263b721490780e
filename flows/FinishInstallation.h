#pragma once

// The last step of every successful installation, with the target tree
// mounted on "/flash": leaves the reboot marker, lets the installed system
// do its own post-install work inside its root, syncs and unmounts the
// target. Nothing it does is reported, and no failure stops it.
void finishInstallation();

// Runs a program of the installed system (its path as seen inside the new
// root) in a child whose root is "/flash", with standard input on
// "/dev/null" and its output on the log device, and waits for it. Returns
// the raw wait status, or -1 when the child cannot be made or waited for.
// At most 14 arguments follow the program path; the list ends with null.
int runInNewRoot(const char* program, const char* const* arguments);
