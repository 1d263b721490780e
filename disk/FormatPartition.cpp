#include "disk/FormatPartition.h"

#include "base/FileDescriptor.h"
#include "base/System.h"
#include "disk/Ext2Formatter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace {

void reportFailure(const char* path, const Ext2Formatter& formatter, uint64_t deviceBytes)
{
    const char* cause = strerror(formatter.failureError());
    switch (formatter.failure()) {
    case Ext2Formatter::Failure::tooSmall:
        fprintf(stderr, "failed formatting %s: %llu bytes are too small, at least %u are needed\n", path,
                static_cast<unsigned long long>(deviceBytes),
                Ext2Formatter::smallestBlockCount * Ext2Formatter::blockSize);
        break;
    case Ext2Formatter::Failure::seek:
        fprintf(stderr, "failed formatting %s: seek: %s\n", path, cause);
        break;
    case Ext2Formatter::Failure::write:
        fprintf(stderr, "failed formatting %s: write of block %u: %s\n", path, formatter.blocksWritten(), cause);
        break;
    case Ext2Formatter::Failure::flush:
        fprintf(stderr, "failed formatting %s: flush to the device: %s\n", path, cause);
        break;
    case Ext2Formatter::Failure::none:
        break;
    }
}

// A failure report starts on a line of its own.
void endProgressLine(int shown, ProgressLine line)
{
    if (shown >= 0 && line == ProgressLine::redrawn)
        puts("");
    fflush(stdout);
}

} // namespace

bool formatPartition(const char* path, const char* label, ProgressLine line)
{
    FileDescriptor device(sys::openFile(path, O_RDWR));
    if (!device) {
        // Only a device that is not there at all is the quiet sign of a
        // missing partition; one that refuses to open is a failure.
        if (errno != ENOENT && errno != ENXIO && errno != ENODEV)
            fprintf(stderr, "failed formatting %s: open: %s\n", path, strerror(errno));
        return false;
    }
    int64_t size = sys::deviceSize(device.get());
    uint64_t deviceBytes = size < 0 ? 0 : uint64_t(size);
    Ext2Formatter formatter(device.get(), deviceBytes, "system", 0, true);
    // The counter is rewritten only when it changes: at one line per block a
    // serial console would take far longer to show the progress than the
    // disk takes to make it.
    int shown = -1;
    for (;;) {
        int progress = formatter.step();
        if (progress == ProgressTask::finished)
            break;
        if (progress == ProgressTask::failed) {
            endProgressLine(shown, line);
            reportFailure(path, formatter, deviceBytes);
            return false;
        }
        if (progress != shown && line == ProgressLine::redrawn) {
            printf("\r%s %d%%", label, progress);
            fflush(stdout);
        }
        shown = progress;
    }
    // A close can be the first to report a write the device did not take.
    if (!device.close()) {
        int error = errno;
        endProgressLine(shown, line);
        fprintf(stderr, "failed formatting %s: close: %s\n", path, strerror(error));
        return false;
    }
    printf(line == ProgressLine::redrawn ? "\r%s 100%%\n" : "%s 100%%\n", label);
    fflush(stdout);
    return true;
}
