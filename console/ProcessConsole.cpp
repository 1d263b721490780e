/*
 * Holds the console state and front-panel descriptor that the program shares.
 */
#include "console/ProcessConsole.h"

ConsoleState consoleState;
int frontPanelFd = -1;
