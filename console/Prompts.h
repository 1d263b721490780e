#pragma once

// The next key from standard input, or EOF at the end of input. A read that
// a signal interrupted is tried again: the interrupt handler, installed
// without SA_RESTART, must not look like the end of input to a prompt.
int readKey();

// Asks a yes/no question and takes one key: y or n in either case; any
// other key rings the bell. The end of input answers no.
bool askYesNo(const char* question);

// Takes keys until Enter (or the end of input), ringing the bell for others.
void waitForEnter();
