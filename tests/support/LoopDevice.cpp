/*
 * Attaches and detaches loop devices by running losetup as a child program. The constructor keeps
 * the device path that losetup prints, and the destructor passes it back to detach the device. An
 * empty path is the only mark of a failed attach, and the destructor then runs nothing.
 */
#include "tests/support/LoopDevice.h"

#include "base/ChildProcess.h"
#include "base/FileDescriptor.h"
#include "base/System.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs losetup with the arguments, its standard output into a pipe and its
// errors out of sight; what it printed when it ended with status 0.
bool runLosetup(std::vector<std::string> arguments, std::string& printed)
{
    PipeEnds output;
    if (!makePipe(output))
        return false;
    arguments.insert(arguments.begin(), "losetup");
    std::vector<char*> argv;
    // These pointers lead into the strings of arguments, which must not change from here until the
    // child has called execvp.
    for (std::string& word : arguments)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    ChildProcess child = ChildProcess::fork([&] {
        dup2(output.writeEnd.get(), STDOUT_FILENO);
        FileDescriptor quiet = FileDescriptor::open("/dev/null", O_WRONLY);
        dup2(quiet.get(), STDERR_FILENO);
        execvp(argv[0], argv.data());
        return 127;
    });
    // While the parent held its own write end, the read loop below would never see the end of the
    // pipe.
    output.writeEnd.reset();
    char buffer[256];
    for (ssize_t count; (count = sys::readSome(output.readEnd.get(), buffer, sizeof buffer)) > 0;)
        printed.append(buffer, size_t(count));
    int status = child.wait();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

LoopDevice::LoopDevice(const std::string& imagePath, uint64_t offset, uint64_t sizeLimit)
{
    std::vector<std::string> arguments = {"--find", "--show"};
    if (offset)
        arguments.insert(arguments.end(), {"--offset", std::to_string(offset)});
    if (sizeLimit)
        arguments.insert(arguments.end(), {"--sizelimit", std::to_string(sizeLimit)});
    arguments.push_back(imagePath);
    std::string printed;
    // losetup ends its answer with a newline, which is cut off: "/dev/loop7\n" becomes
    // "/dev/loop7".
    if (runLosetup(arguments, printed) && printed.starts_with("/dev/loop"))
        path_ = printed.substr(0, printed.find('\n'));
}

std::unique_ptr<LoopDevice> LoopDevice::adopt(const std::string& devicePath)
{
    std::unique_ptr<LoopDevice> device(new LoopDevice);
    device->path_ = devicePath;
    return device;
}

LoopDevice::~LoopDevice()
{
    std::string printed;
    if (attached())
        (void)runLosetup({"-d", path_}, printed);
}
