#pragma once

// Clears the screen in raw mode and shows the welcome lines with the mode
// and the installer's version; names the mode on the front panel as well.
void showModeScreen(const char* modeText);
