#pragma once

#include <csignal>

// State shared by the whole run of the installer, created at start-up and
// read by the flows.

// Where programs of the installed system write: the ninth virtual console,
// or "/dev/null" on a machine that only has a serial line.
extern char logDevicePath[20];

// Set once the installation flow has finished; from then on an interrupt no
// longer aborts. Read by the interrupt handler, hence the atomic type.
extern volatile sig_atomic_t flowFinished;
