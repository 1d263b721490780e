#include "console/ProcessConsole.h"

ConsoleState consoleState;
int frontPanelFd = -1;
char logDevicePath[20] = "/dev/tty9";
volatile sig_atomic_t flowFinished = 0;
