#pragma once

// How the progress line is shown: redrawn in place with carriage returns (a
// terminal), or only its final state (a pipe or a log, where every redraw
// would stay as noise).
enum class ProgressLine { redrawn, finalOnly };

// Formats the partition device at path with an empty ext2/ext3 file system
// named "system", printing label with a percentage. False without a message
// when there is no such device (the sign of a missing partition), false
// with one report naming the device and the cause when formatting fails: a
// device that refuses to open or is too small, a failed seek, write or
// flush, or a failed close. True only when every block reached the device.
[[nodiscard]] bool formatPartition(const char* path, const char* label, ProgressLine line = ProgressLine::redrawn);
