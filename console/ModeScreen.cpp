/*
 * Puts the shared console in raw mode, hides the cursor and draws the welcome lines; leaveRawMode
 * later shows the cursor again.
 */
#include "console/ModeScreen.h"

#include "base/BuildVersion.h"
#include "console/ProcessConsole.h"

#include <cstdio>
#include <unistd.h>

void showModeScreen(const char* modeText)
{
    enterRawMode(consoleState);
    fputs("\033[?25l", stdout);
    fputs("\033[2J\033[H", stdout);
    printf("Welcome to Quorvane Router Software %s %s\n", modeText, installerVersionText);
    puts("Press Ctrl-Alt-Delete to abort");
    if (frontPanelFd != -1) {
        static constexpr char panelText[] = "netsetup";
        // The terminating zero is not sent.
        [[maybe_unused]] ssize_t ignored = write(frontPanelFd, panelText, sizeof panelText - 1);
    }
}
