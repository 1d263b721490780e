#pragma once

#include <cstdint>
#include <memory>
#include <string>

// A loop device that a test or a benchmark attached itself to an image file,
// or to the stretch of it from offset on that is sizeLimit bytes long (the
// kernel here does not scan loop devices for partitions, so a partition gets
// a loop device of its own). Detached when it goes. It needs nothing of the
// tests' framework, so that the benchmarks build it among their sources.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& imagePath, uint64_t offset = 0, uint64_t sizeLimit = 0);
    // Takes over a loop device that was attached otherwise (none when the
    // path is empty), to detach it when it goes.
    static std::unique_ptr<LoopDevice> adopt(const std::string& devicePath);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    bool attached() const { return !path_.empty(); }
    // The device, "/dev/loopN"; empty when none could be attached.
    const std::string& path() const { return path_; }

private:
    LoopDevice() = default;

    std::string path_;
};
