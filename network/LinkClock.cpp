/*
 * Supplies the protocol's time and its waits for readable sockets, using gettimeofday() and
 * select() behind virtual methods.
 */
#include "network/LinkClock.h"

#include <sys/select.h>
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
    fd_set set;
    FD_ZERO(&set);
    int highest = -1;
    for (int i = 0; i < count; ++i) {
        FD_SET(fds[i], &set);
        highest = fds[i] > highest ? fds[i] : highest;
    }
    // Callers may pass a deadline already gone by; select() would refuse a negative time.
    if (micros < 0)
        micros = 0;
    // 2500000 becomes 2 seconds and 500000 microseconds.
    timeval limit{time_t(micros / 1000000), suseconds_t(micros % 1000000)};
    int result = select(highest + 1, &set, nullptr, nullptr, &limit);
    // After a failure the set is undefined, so the result is tested first.
    for (int i = 0; i < count; ++i)
        ready[i] = result > 0 && FD_ISSET(fds[i], &set);
    return result;
}

LinkClock& systemClock()
{
    static LinkClock clock;
    return clock;
}
