/*
 * Formats console output on stdout, using escape sequences for attributes and cursor moves.
 * Nothing here flushes, so a caller that needs the text shown at once must do it.
 */
#include "console/ConsoleOutput.h"

#include <cstdio>
#include <string>

namespace {

constexpr size_t screenWidth = 80;
constexpr size_t wrapWidth = 77;

bool separatesWords(char c)
{
    return c == ' ' || c == '\n';
}

} // namespace

void setTextAttributes(int flags)
{
    fputs("\033[m", stdout);
    if (flags & textUnderline)
        fputs("\033[4m", stdout);
    if (flags & textReverse)
        fputs("\033[7m", stdout);
    if (flags & textBlink)
        fputs("\033[5m", stdout);
    if (flags & textBold)
        fputs("\033[1m", stdout);
}

void printLine(const char* text, size_t length, bool centre)
{
    // A 20-byte text gets (80 - 20) / 2 = 30 blanks. The length test keeps the unsigned
    // subtraction from wrapping.
    if (centre && length < screenWidth)
        for (size_t blanks = (screenWidth - length) / 2; blanks > 0; --blanks)
            putchar(' ');
    fwrite(text, 1, length, stdout);
    putchar('\n');
}

void printWrapped(const char* text)
{
    std::string line;
    const char* p = text;
    while (*p) {
        while (*p && separatesWords(*p))
            ++p;
        if (!*p)
            break;
        const char* word = p;
        while (*p && !separatesWords(*p))
            ++p;
        size_t length = size_t(p - word);
        // The line's size includes the blank after its last word: at 70, a word of 7 still fits
        // and one of 8 starts a new line.
        if (line.size() + length > wrapWidth) {
            printLine(line.data(), line.size(), false);
            line.clear();
        }
        line.append(word, length);
        line += ' ';
    }
    // A text without words still gives one empty line.
    printLine(line.data(), line.size(), false);
}

void moveCursor(int row, int column)
{
    printf("\033[%d;%dH", row, column);
}
