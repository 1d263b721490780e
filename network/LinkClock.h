#pragma once

#include <cstdint>

// Wall-clock time in microseconds; 0 when the clock cannot be read.
int64_t nowMicros();

// Where the protocol's time-outs come from: the time and the waits for
// readable sockets. The installer uses the wall clock and select(); a test
// may drive both, so that a time-out of seconds passes at once.
class LinkClock {
public:
    virtual ~LinkClock() = default;

    virtual int64_t now();

    // Waits up to micros for any of the count descriptors to become
    // readable and marks them in ready; a signal does not end the wait. The
    // number readable, 0 when the time ran out, -1 on failure.
    virtual int waitReadable(const int* fds, int count, int64_t micros, bool* ready);
};

// The wall clock and select().
LinkClock& systemClock();
