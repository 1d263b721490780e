#pragma once

#include <cstdint>
#include <string>

// Wall-clock microseconds as ISO 8601 in UTC with milliseconds, such as
// 2025-01-04T18:22:36.123Z; "null" for 0 (no such time), ready for JSON.
std::string isoTime(int64_t micros);

// The same without the quotes, "-" for 0: for a page or a log line.
std::string isoTimeText(int64_t micros);
