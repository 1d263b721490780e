#include "disk/RandomUuid.h"

#include "base/FileDescriptor.h"
#include "base/System.h"

#include <cstdio>
#include <fcntl.h>

void makeRandomUuid(uint8_t (&uuid)[16])
{
    FileDescriptor random(sys::openFile("/dev/urandom", O_RDONLY));
    if (!random) {
        perror("urandom");
        return;
    }
    [[maybe_unused]] ssize_t ignored = sys::readFull(random.get(), uuid, sizeof uuid);
    random.reset();
    uuid[6] = uint8_t((uuid[6] & 0x0F) | 0x40);
    uuid[8] = uint8_t((uuid[8] & 0x3F) | 0x80);
}
