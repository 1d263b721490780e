#pragma once

#include "base/FileDescriptor.h"
#include "tools/tpk/SigningKey.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Writes a package file part by part into a temporary file beside its
// target, and puts it in place only when everything was written. Lengths
// are patched in when a part (and the file) is complete; the first error is
// reported once on standard error and fails every later step.
class PackageWriter {
public:
    ~PackageWriter();

    bool open(const std::string& path);

    bool beginPart(uint16_t type);
    bool write(const void* data, size_t size);
    bool endPart();
    bool part(uint16_t type, std::string_view data);
    // Parts that are already laid out (the members of a bundle).
    bool writeParts(const void* data, size_t size);

    // Appends the signature part for the package that began at the last
    // package header: the SHA-1 of its bytes through the signature part's
    // own header, signed with key.
    bool sign(const SigningKey& key);

    // Patches the file length and renames the file into place.
    bool finish();

    bool failed() const { return failed_; }
    // The bytes written so far; after finish, the size of the package file.
    uint64_t size() const { return size_; }

    // Runs before the error report, so that a progress line can end first.
    void beforeReport(std::function<void()> hook) { beforeReport_ = std::move(hook); }

private:
    bool fail(const char* what);

    std::string path_;
    std::string temporary_;
    FileDescriptor file_;
    uint64_t size_ = 0;
    uint64_t partStart_ = 0;
    uint64_t packageStart_ = 0;
    bool failed_ = false;
    std::function<void()> beforeReport_;
};
