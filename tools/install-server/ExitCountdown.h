#pragma once

#include <cstdint>

// With --exit-after the server ends a while after the last awaited router
// has finished: that router's TERM may still be lost, so its repeated WTRMs
// are answered for this long first.
class ExitCountdown {
public:
    static constexpr int64_t lingerMicros = 3000000;

    // awaited 0: the server runs until it is stopped.
    explicit ExitCountdown(unsigned awaited) : awaited_(awaited) {}

    // Whether it is time to end, given the routers finished so far.
    bool due(unsigned finished, int64_t nowMicros)
    {
        if (awaited_ == 0 || finished < awaited_)
            return false;
        if (since_ == 0)
            since_ = nowMicros;
        return nowMicros - since_ >= lingerMicros;
    }

private:
    unsigned awaited_;
    int64_t since_ = 0;
};
