#pragma once

// Asks a yes/no question and takes one key: y or n in either case; any
// other key rings the bell. The end of input answers no.
bool askYesNo(const char* question);

// Takes keys until Enter (or the end of input), ringing the bell for others.
void waitForEnter();
