/*
 * Holds one fault plan in globals, which a forked child inherits along with its own copy of the
 * counter, and lets systemFault answer from it.
 */
#include "tests/support/FaultInjection.h"

#include <csignal>
#include <unistd.h>

namespace {

unsigned chosenCalls = 0;
long faultAt = 0;
int faultError = 0;
long seen = 0;
pid_t planner = -1;

unsigned bit(sys::SystemCall call)
{
    return 1u << unsigned(call);
}

} // namespace

void planFault(const FaultPlan& plan)
{
    chosenCalls = 0;
    for (sys::SystemCall call : plan.calls)
        chosenCalls |= bit(call);
    faultAt = plan.at;
    faultError = plan.error;
    seen = 0;
    planner = getpid();
}

void clearFault()
{
    chosenCalls = 0;
    faultAt = 0;
}

extern "C" int systemFault(sys::SystemCall call)
{
    // Only chosen calls outside the planner raise seen, so the fault hits once.
    if (!(chosenCalls & bit(call)) || getpid() == planner || ++seen != faultAt)
        return 0;
    if (faultError == 0)
        kill(getpid(), SIGKILL);
    return faultError;
}
