#pragma once

#include "tests/support/LoopDevice.h"

#include <cstddef>
#include <memory>
#include <string>

// An ext3 file system as the installer makes it: a sparse image file on a
// loop device of its own, formatted by mkmedia and mounted on a directory.
// Mounted in the caller's mount namespace, which should be private; the
// mount, the loop device and the image go with the owner.
class Ext3Target {
public:
    Ext3Target() = default;
    Ext3Target(const Ext3Target&) = delete;
    Ext3Target& operator=(const Ext3Target&) = delete;
    ~Ext3Target();

    // False, with the failed step printed, when it could not be made.
    bool make(const std::string& image, const std::string& mountPoint, const std::string& mkmedia, size_t megabytes);

private:
    std::string image_;
    std::unique_ptr<LoopDevice> device_;
    std::string mountPoint_;
    bool mounted_ = false;
};
