#include "flows/FinishInstallChild.h"

#include "base/System.h"
#include "packages/InstallChild.h"

int finishInstallChild(OutputFile& stream)
{
    if (installChild == -1)
        return -1;
    pid_t child = installChild;
    installChild = -1;
    // The child is waited for even when the close fails, so that none is
    // left behind unreaped.
    bool closed = stream.close();
    int status = 0;
    if (sys::waitForChild(child, &status) < 0 || !closed)
        return -1;
    return status;
}
