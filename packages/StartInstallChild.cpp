/*
 * Forks a child that installs from its standard input and gives the parent the stream that feeds
 * it. installChild holds the child's process id, and while it is not -1 a further start gives
 * null.
 */
#include "packages/InstallChild.h"

#include "base/FileDescriptor.h"
#include "base/StandardStreams.h"

#include <cstdio>
#include <unistd.h>

pid_t installChild = -1;

namespace {

constexpr int firstClosedDescriptor = 3;
constexpr int lastClosedDescriptor = 15;

} // namespace

std::unique_ptr<OutputFile> startInstallChild(const NameSet& nameSet, bool systemMode, bool quiet)
{
    if (installChild != -1)
        return nullptr;
    PipeEnds pipe;
    if (!makePipe(pipe))
        return nullptr;
    // Whatever is buffered now must not be written a second time by the child.
    standardOutput().flush();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return nullptr;
    if (pid == 0) {
        dup2(pipe.readEnd.get(), STDIN_FILENO);
        pipe.readEnd.reset();
        // The child must drop its copy of the write end, or its input would never end when the
        // parent closes the stream.
        pipe.writeEnd.reset();
        for (int fd = firstClosedDescriptor; fd <= lastClosedDescriptor; ++fd)
            close(fd);
        int result = installFromInput(nameSet, systemMode, quiet);
        standardOutput().flush();
        fflush(nullptr);
        // _exit skips the exit handlers inherited from the parent, hence the flushes by hand
        // above.
        _exit(result == 0 ? 0 : 1);
    }
    pipe.readEnd.reset();
    auto stream = std::make_unique<OutputFile>();
    stream->adopt(std::move(pipe.writeEnd));
    installChild = pid;
    return stream;
}
