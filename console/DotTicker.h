#pragma once

// The once-a-second dot printer, which doubles as the installer's clock:
// tickCount advances by one per dot, and only while dots are running.
extern volatile int tickCount;

// Writes text without a line end, then a dot every second.
void startDots(const char* text);

// Ends the line of dots; an alarm already requested fires into nothing.
void stopDots();
