#pragma once

#include "console/ConsoleState.h"

#include <csignal>

// State shared by the whole run of the installer, created at start-up. The
// variables are inline so that the console and the flows see the same ones
// without a link dependency on the start-up code.

// The console settings of the whole run; the flows and the abort handler use it.
inline ConsoleState consoleState;

// The optional front-panel display, -1 when the machine has none.
inline int frontPanelFd = -1;

// Where programs of the installed system write: the ninth virtual console,
// or "/dev/null" on a machine that only has a serial line.
inline char logDevicePath[20] = "/dev/tty9";

// Set once the installation flow has finished; from then on an interrupt no
// longer aborts. Read by the interrupt handler, hence the atomic type.
inline volatile sig_atomic_t flowFinished = 0;
