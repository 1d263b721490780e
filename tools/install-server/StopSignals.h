#pragma once

// SIGINT and SIGTERM ask the server to stop: the loops see it within their
// poll interval, finish their lines and end their workers.
void catchStopSignals();
bool stopRequested();
