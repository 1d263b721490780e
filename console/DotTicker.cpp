/*
 * Prints dots from a SIGALRM handler that requests the next alarm each time it runs; startDots
 * begins the chain and stopDots breaks it by ignoring the signal.
 */
#include "console/DotTicker.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

volatile int tickCount = 0;

static void armDots();

static void onAlarm(int)
{
    tickCount = tickCount + 1;
    [[maybe_unused]] ssize_t ignored = write(STDOUT_FILENO, ".", 1);
    armDots();
}

static void armDots()
{
    struct sigaction action {};
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGALRM, &action, nullptr) == 0)
        alarm(1);
}

void startDots(const char* text)
{
    fputs(text, stdout);
    // The dots bypass the stdio buffer, so the text must be flushed first to precede them.
    fflush(stdout);
    armDots();
}

void stopDots()
{
    puts("");
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);
}
