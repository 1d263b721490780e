/*
 * Forks the child that runs installFromInput on the read end of a pipe, and hands the parent an
 * InstallChild holding the write end. The result is empty when a child is already running, or when
 * the pipe or the fork fails.
 */
#include "packages/child/InstallChild.h"

#include "base/FileDescriptor.h"
#include "base/StandardStreams.h"

#include <cstdio>
#include <unistd.h>

namespace {

constexpr int firstClosedDescriptor = 3;
constexpr int lastClosedDescriptor = 15;

} // namespace

InstallChild startInstallChild(const NameSet& nameSet, bool systemMode, bool quiet)
{
    if (InstallChild::anyRunning())
        return {};
    PipeEnds pipe;
    if (!makePipe(pipe))
        return {};
    // Whatever is buffered now must not be written a second time by the child.
    standardOutput().flush();
    fflush(nullptr);
    ChildProcess child = ChildProcess::fork([&] {
        dup2(pipe.readEnd.get(), STDIN_FILENO);
        pipe.readEnd.reset();
        // While the child held a write end itself, its reads would never meet the end of input.
        pipe.writeEnd.reset();
        for (int fd = firstClosedDescriptor; fd <= lastClosedDescriptor; ++fd)
            close(fd);
        int result = installFromInput(nameSet, systemMode, quiet);
        standardOutput().flush();
        fflush(nullptr);
        return result == 0 ? 0 : 1;
    });
    if (!child.valid())
        return {};
    pipe.readEnd.reset();
    auto stream = std::make_unique<OutputFile>();
    stream->adopt(std::move(pipe.writeEnd));
    return InstallChild(std::move(child), std::move(stream));
}
