#include "disk/FormatPartition.h"

#include "base/FileDescriptor.h"
#include "base/System.h"
#include "disk/Ext2Formatter.h"

#include <cstdio>
#include <fcntl.h>

bool formatPartition(const char* path, const char* label)
{
    FileDescriptor device(sys::openFile(path, O_RDWR));
    if (!device)
        return false;
    int64_t size = sys::deviceSize(device.get());
    Ext2Formatter formatter(device.get(), size < 0 ? 0 : uint64_t(size), "system", 0, true);
    // The counter is rewritten only when it changes: at one line per block a
    // serial console would take far longer to show the progress than the
    // disk takes to make it.
    int shown = -1;
    for (;;) {
        int progress = formatter.step();
        if (progress == ProgressTask::finished) {
            device.close();
            printf("\r%s 100%%\n", label);
            fflush(stdout);
            return true;
        }
        if (progress == ProgressTask::failed) {
            puts("");
            fflush(stdout);
            perror("failed formatting");
            return false;
        }
        if (progress != shown) {
            printf("\r%s %d%%", label, progress);
            fflush(stdout);
            shown = progress;
        }
    }
}
