#pragma once

// The SIGINT handler: until the installation flow has finished it abandons
// the installation, unmounts the target and the medium, waits for Enter and
// restarts the machine. It never returns to the interrupted flow unless the
// restart request fails.
void onInterrupt(int signalNumber);
