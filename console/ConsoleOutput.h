#pragma once

#include <cstddef>

// Bits of setTextAttributes.
inline constexpr int textUnderline = 1;
inline constexpr int textReverse = 2;
inline constexpr int textBlink = 4;
inline constexpr int textBold = 8;

// Resets the attributes, then turns on those whose bits are set.
void setTextAttributes(int flags);

// Writes exactly length bytes of text and a line end; when centred, first
// as many blanks as centre the text on an 80-column screen.
void printLine(const char* text, size_t length, bool centre);

// Packs the words of text into lines of at most 77 columns plus one blank
// each. A word longer than that stands alone on its line.
void printWrapped(const char* text);

// Moves the cursor to a screen row and column (column 0 is the left edge).
void moveCursor(int row, int column);
