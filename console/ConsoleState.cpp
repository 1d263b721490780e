#include "console/ConsoleState.h"

#include <cstdio>
#include <unistd.h>

void enterRawMode(ConsoleState& state)
{
    if (state.raw == 1)
        return;
    // Results are not examined: on a console that is no terminal the
    // program simply stays in normal mode.
    tcgetattr(STDIN_FILENO, &state.saved);
    termios raw = state.saved;
    // Signal keys, carriage-return translation and output processing stay on.
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    state.raw = 1;
}

void leaveRawMode(ConsoleState& state)
{
    if (state.raw == 1) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &state.saved);
        state.raw = 0;
    }
    fputs("\033[?25h", stdout);
}
