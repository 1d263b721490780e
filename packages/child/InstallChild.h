#pragma once

#include "base/ChildProcess.h"
#include "base/FileStream.h"
#include "packages/database/NameSet.h"

#include <memory>
#include <sys/types.h>

// A package-installing child together with the stream into its standard
// input, owned from its start to finish(). At most one runs at a time. A
// child whose owner goes without finishing it is killed and reaped before
// its stream is closed, so that it never takes the bytes written so far for
// a whole package.
class InstallChild {
public:
    InstallChild() = default;
    InstallChild(InstallChild&& other) noexcept = default;
    InstallChild& operator=(InstallChild&& other) noexcept;
    InstallChild(const InstallChild&) = delete;
    InstallChild& operator=(const InstallChild&) = delete;
    ~InstallChild() { abandon(); }

    bool valid() const { return process_.valid(); }
    explicit operator bool() const { return valid(); }
    pid_t pid() const { return process_.pid(); }
    // Where the package's bytes go; only while valid.
    OutputFile& stream() { return *stream_; }

    // Closes the stream and waits for the child: its raw wait status, or -1
    // when there is no child, the close fails or the wait does. The child is
    // waited for in every case.
    [[nodiscard]] int finish();

private:
    friend InstallChild startInstallChild(const NameSet& nameSet, bool systemMode, bool quiet);
    InstallChild(ChildProcess process, std::unique_ptr<OutputFile> stream);
    static bool anyRunning();
    // Whether stopInstallChild has killed and reaped this child.
    bool stopped() const;
    void abandon();

    // Declared in this order so that the process goes before its stream.
    std::unique_ptr<OutputFile> stream_;
    ChildProcess process_;
};

// Starts a child that installs the one package (or bundle) file written into
// its stream: into the target on "/flash" in system mode, into this
// process's own root in driver mode. An invalid handle when a child is
// already running or the child cannot be started. The child exits with
// status 0 when the package was installed (or was installed already) and 1
// when it was not.
[[nodiscard]] InstallChild startInstallChild(const NameSet& nameSet, bool systemMode, bool quiet);

// Kills and reaps the running child, if any, wherever its handle is: the
// abort path does so before it unmounts the target that the child holds
// files open on. Safe in a signal handler.
void stopInstallChild();

// The child's work on its standard input; 0 on success.
int installFromInput(const NameSet& nameSet, bool systemMode, bool quiet);
