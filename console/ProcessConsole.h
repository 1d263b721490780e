#pragma once

#include "console/ConsoleState.h"

#include <csignal>

// The console of the whole run, set up at start-up and shared by the flows,
// the menu and the abort handler.

// The console settings of the whole run.
extern ConsoleState consoleState;

// The optional front-panel display, -1 when the machine has none.
extern int frontPanelFd;

// Where programs of the installed system write: the ninth virtual console,
// or "/dev/null" on a machine that only has a serial line.
extern char logDevicePath[20];

// Set once the installation flow has finished; from then on an interrupt
// from the console no longer aborts. Read by the interrupt handler, hence
// the atomic type.
extern volatile sig_atomic_t flowFinished;
