#include "base/OutOfMemory.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

void abortOutOfMemory(const char* message)
{
    // Straight to the descriptor: the stream buffers may need memory themselves.
    [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, message, strlen(message));
    ignored = ::write(STDERR_FILENO, "\n", 1);
    abort();
}

void installOutOfMemoryHandler()
{
    // The standard containers allocate through operator new, which cannot tell
    // a text from an array; text is by far the most common allocation here.
    std::set_new_handler([] { abortOutOfMemory(stringAllocateOutOfMemory); });
}
