#include "base/FileStream.h"

bool OutputFile::open(const char* path, int flags, mode_t mode)
{
    // Whatever was open before is given up: its errors belong to no one now.
    (void)close();
    clear();
    adopt(FileDescriptor::open(path, flags, mode));
    return isOpen();
}

void OutputFile::adopt(FileDescriptor fd)
{
    file_ = std::move(fd);
    sink_.setFd(file_.get());
}

bool OutputFile::close()
{
    if (!file_.valid())
        return good();
    // Must precede the close, because the sink still writes to this descriptor.
    flush();
    if (!file_.close())
        setBadAfterClose();
    sink_.setFd(-1);
    return good();
}

bool InputFile::open(const char* path, int flags)
{
    clear();
    adopt(FileDescriptor::open(path, flags));
    return isOpen();
}

void InputFile::adopt(FileDescriptor fd)
{
    file_ = std::move(fd);
    source_.setFd(file_.get());
}
