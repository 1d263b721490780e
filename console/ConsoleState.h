#pragma once

#include <termios.h>

// The console settings saved when raw mode was entered, and whether raw mode
// is in force. The start-up code owns the process-wide instance; the package
// menu keeps a local one for the time it runs.
struct ConsoleState {
    termios saved {};
    int raw = 0;
};

// Takes keys one at a time without echo. Entering twice keeps the settings
// saved by the first call.
void enterRawMode(ConsoleState& state);

// Restores the saved settings when raw, and always shows the cursor again.
void leaveRawMode(ConsoleState& state);
