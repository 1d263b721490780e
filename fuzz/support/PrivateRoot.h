#pragma once

#include <string>

// For fuzz targets whose readers have fixed paths ("/flash", "/floppy"):
// from LLVMFuzzerInitialize, moves the process into a private mount
// namespace whose root holds fresh, empty "/flash", "/ram", "/rw" and
// "/floppy" and shows everything else of the host's root at its own place.
// Paths, the working directory and the shell stay what they were, so that
// libFuzzer's -fork and -jobs can start their jobs (each enters a private
// root of its own). Nothing is made on the host. Exits with a message when
// the namespace cannot be made (it needs root or user namespaces).
void enterPrivateRoot();

// Removes everything below dir, which stays.
void emptyDirectory(const std::string& dir);

// Writes a file, making its directory; failures are ignored.
void putFile(const std::string& path, const std::string& content);

// Appends dir as one more corpus directory when the run was given any
// directory (not when it runs single inputs).
void addCorpusDirectory(int* argc, char*** argv, const char* dir);
