#pragma once

#include "base/System.h"

#include <initializer_list>

// Faults injected through the system-call layer's seam, as a test I/O
// layer would: the Nth call of the chosen kinds fails with an error, or
// the process is killed right there. The plan applies only in processes
// forked after it was made (the installing child), never in the test's own.
struct FaultPlan {
    std::initializer_list<sys::SystemCall> calls;
    // The call, counted from 1 over the chosen kinds, that the fault hits.
    long at = 0;
    // The error it fails with; 0 kills the process with SIGKILL instead.
    int error = 0;
};

void planFault(const FaultPlan& plan);
void clearFault();
