#include "console/Prompts.h"

#include <cctype>
#include <cstdio>

namespace {

constexpr char bell = 7;

} // namespace

bool askYesNo(const char* question)
{
    printf("%s [y/n]:", question);
    for (;;) {
        fflush(stdout);
        int key = getchar();
        // With no more input no answer can come; no is the answer that
        // changes nothing.
        if (key == EOF) {
            puts("n");
            return false;
        }
        if (isalpha(key))
            key = tolower(key);
        if (key == 'y') {
            puts("y");
            return true;
        }
        if (key == 'n') {
            puts("n");
            return false;
        }
        putchar(bell);
    }
}

void waitForEnter()
{
    for (;;) {
        int key = getchar();
        if (key == EOF || key == '\n')
            return;
        putchar(bell);
        fflush(stdout);
    }
}
