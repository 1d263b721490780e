#pragma once

#include <string>

// A fair floor for the child: the same input through a pipe fed in
// 4096-byte blocks, the same image copy, the same SHA-1, the inflater's
// prescribed 4096-byte steps in and out, and every regular file written to a
// file of its own in pieces of 16384 bytes. What it leaves out is only the installer's bookkeeping
// (database, transaction, directories, names). True when the package was
// read to its end.
bool fairFloor(const std::string& package, const std::string& dir);
