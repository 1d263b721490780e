#pragma once

#include <string>
#include <vector>

// Runs argv (the program looked up in PATH) as a child with its standard
// output thrown away and waits for it: its exit status, or -1 when it did
// not exit normally.
int spawnQuietly(const std::vector<std::string>& argv);

// The same, and peakKilobytes receives the largest resident set of the
// command and of the children it waited for, measured from a fresh small
// process (GNU time) so that this process's own size does not count.
int spawnMeasured(const std::vector<std::string>& argv, long& peakKilobytes);
