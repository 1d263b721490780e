#pragma once

// Exhausted memory is never recovered from: the process records a fixed text
// as its abort message and raises SIGABRT.
inline constexpr const char* stringAllocateOutOfMemory = "string::allocateBlock out of memory";
inline constexpr const char* stringReserveOutOfMemory = "string::reserve out of memory";
inline constexpr const char* vectorReserveOutOfMemory = "vector_base::reserve_raw out of memory";

[[noreturn]] void abortOutOfMemory(const char* message);

// Makes a failed allocation anywhere in the process end in abortOutOfMemory.
void installOutOfMemoryHandler();
