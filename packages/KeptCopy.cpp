#include "packages/KeptCopy.h"

#include <cerrno>
#include <sys/stat.h>

KeptCopy::KeptCopy(int fd, FileTransaction& transaction) : transaction_(transaction)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0)
        device_ = st.st_dev;
    writer_.writeTo(fd, "image");
}

bool KeptCopy::write(const void* data, size_t size)
{
    transaction_.noteGrowth(device_, taken_, taken_ + size);
    taken_ += size;
    writer_.write(data, size);
    return !writer_.failed();
}

bool KeptCopy::flush()
{
    if (writer_.finish())
        return true;
    errno = writer_.failedError();
    return false;
}
