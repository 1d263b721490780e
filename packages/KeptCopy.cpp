/*
 * Reports each write's growth to the transaction, then passes the bytes to the sink; taken_ also
 * counts writes that fail.
 */
#include "packages/KeptCopy.h"

#include <sys/stat.h>

KeptCopy::KeptCopy(int fd, FileTransaction& transaction) : sink_(fd), transaction_(transaction)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0)
        device_ = st.st_dev;
}

bool KeptCopy::write(const void* data, size_t size)
{
    transaction_.noteGrowth(device_, taken_, taken_ + size);
    taken_ += size;
    return sink_.write(data, size);
}
