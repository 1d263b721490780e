#pragma once

#include <string>
#include <vector>

// Runs argv (the program looked up in PATH) as a child with its standard
// output thrown away and waits for it: its exit status, or -1 when it did
// not exit normally.
int spawnQuietly(const std::vector<std::string>& argv);

// The same, and peakKilobytes receives the largest resident set of the
// child and of the children it waited for (ru_maxrss of wait4).
int spawnMeasured(const std::vector<std::string>& argv, long& peakKilobytes);
