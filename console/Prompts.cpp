/*
 * Reads single keys for prompts. Both prompts loop over readKey until a key they accept or the end
 * of input.
 */
#include "console/Prompts.h"

#include <cctype>
#include <cerrno>
#include <cstdio>

namespace {

constexpr char bell = 7;

} // namespace

int readKey()
{
    for (;;) {
        // getchar returns EOF for errors too, so errno is cleared to keep an old EINTR from
        // causing a retry.
        errno = 0;
        int key = getchar();
        if (key != EOF || !ferror(stdin) || errno != EINTR)
            return key;
        clearerr(stdin);
    }
}

bool askYesNo(const char* question)
{
    printf("%s [y/n]:", question);
    for (;;) {
        fflush(stdout);
        int key = readKey();
        // With no more input no answer can come; no is the answer that
        // changes nothing.
        if (key == EOF) {
            puts("n");
            return false;
        }
        if (isalpha(key))
            key = tolower(key);
        if (key == 'y') {
            // Shows the answer itself, since raw mode does not echo keys.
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
        int key = readKey();
        // Enter arrives as '\n' in raw mode too, because enterRawMode leaves carriage-return
        // translation on.
        if (key == EOF || key == '\n')
            return;
        putchar(bell);
        fflush(stdout);
    }
}
