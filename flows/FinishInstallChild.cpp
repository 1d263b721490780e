#include "flows/FinishInstallChild.h"

#include "packages/InstallChild.h"

int finishInstallChild(OutputFile& stream)
{
    if (!installChild.valid())
        return -1;
    ChildProcess child = std::move(installChild);
    // The child is waited for even when the close fails, so that none is
    // left behind unreaped.
    bool closed = stream.close();
    int status = child.wait();
    if (status < 0 || !closed)
        return -1;
    return status;
}
