/*
 * Opens, replaces and closes owned descriptors; a negative number stands for none.
 */
#include "base/FileDescriptor.h"

#include "base/System.h"

#include <fcntl.h>
#include <unistd.h>

FileDescriptor FileDescriptor::open(const char* path, int flags, mode_t mode)
{
    return FileDescriptor(sys::openFile(path, flags, mode));
}

void FileDescriptor::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

bool FileDescriptor::close()
{
    if (fd_ < 0)
        return true;
    // release() empties fd_ first, so the destructor does not close the same number again, even
    // when this close fails.
    return ::close(release()) == 0;
}

bool makePipe(PipeEnds& ends)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0)
        return false;
    // reset() also closes a descriptor that ends held before.
    ends.readEnd.reset(fds[0]);
    ends.writeEnd.reset(fds[1]);
    return true;
}
