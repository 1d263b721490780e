#pragma once

#include "console/ConsoleState.h"

// The console devices of the whole run, set up at start-up and shared by the
// flows, the menu and the abort handler.

// The console settings of the whole run.
extern ConsoleState consoleState;

// The optional front-panel display, -1 when the machine has none.
extern int frontPanelFd;
