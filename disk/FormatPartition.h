#pragma once

// Formats the partition device at path with an empty ext2/ext3 file system
// named "system", printing label with a percentage that rewrites its own
// line. False without a message when the device does not open (the sign of a
// missing partition), false with a report when formatting fails.
bool formatPartition(const char* path, const char* label);
