#include "tools/install-server/StopSignals.h"

#include <csignal>

namespace {

volatile sig_atomic_t stopSignalled = 0;

void requestStop(int)
{
    stopSignalled = 1;
}

} // namespace

void catchStopSignals()
{
    struct sigaction action{};
    action.sa_handler = requestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested()
{
    return stopSignalled != 0;
}
