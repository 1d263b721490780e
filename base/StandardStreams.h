#pragma once

#include "base/InputStream.h"
#include "base/OutputStream.h"

// The process-wide streams on descriptors 0, 1 and 2, with buffers of their
// own, separate from the C library's. Text reaches a descriptor in the order
// of the flushes, so code that mixes them flushes the C library's output
// before writing here where order matters.
OutputStream& standardOutput();
OutputStream& standardError();
InputStream& standardInput();
