#pragma once

#include <string>

// For fuzz targets whose readers have fixed paths ("/flash", "/floppy"):
// from LLVMFuzzerInitialize, moves the process into a private mount
// namespace whose root is a fresh tmpfs holding "/flash", "/ram", "/rw",
// "/tmp" and "/floppy" (and "/proc"), with the host's root kept below "/host" for the
// fuzzer's own files: the working directory is kept and absolute path
// arguments are rewritten to lie below "/host". Exits with a message when
// the namespace cannot be made (it needs root or user namespaces).
void enterPrivateRoot(int* argc, char*** argv);

// Removes everything below dir, which stays.
void emptyDirectory(const std::string& dir);

// Writes a file, making its directory; failures are ignored.
void putFile(const std::string& path, const std::string& content);

// Appends dir as one more corpus directory when the run was given any
// directory (not when it runs single inputs).
void addCorpusDirectory(int* argc, char*** argv, const char* dir);
