/*
 * Defines the process-wide state with the values it holds until start-up or the flow's end changes
 * them.
 */
#include "startup/ProcessState.h"

char logDevicePath[20] = "/dev/tty9";
volatile sig_atomic_t flowFinished = 0;
