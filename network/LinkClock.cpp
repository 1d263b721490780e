#include "network/LinkClock.h"

#include "base/System.h"

#include <sys/time.h>

int64_t nowMicros()
{
    timeval now;
    if (gettimeofday(&now, nullptr) < 0)
        return 0;
    return int64_t(now.tv_sec) * 1000000 + now.tv_usec;
}

int64_t LinkClock::now()
{
    return nowMicros();
}

int LinkClock::waitReadable(const int* fds, int count, int64_t micros, bool* ready)
{
    return sys::selectReadable(fds, count, micros, ready);
}

LinkClock& systemClock()
{
    static LinkClock clock;
    return clock;
}
