/*
 * Three static objects tie each of descriptors 0, 1 and 2 to a small buffer with a stream over it,
 * and the functions hand out those streams by reference.
 */
#include "base/StandardStreams.h"

#include "base/SmallBufferStream.h"

#include <unistd.h>

namespace {

struct StandardOutput {
    explicit StandardOutput(int fd) : sink(fd), stream(&sink) {}
    ~StandardOutput() { stream.flush(); }
    // Declared before stream, so it is built first and destroyed last; stream is given its
    // address.
    SmallBufferSink sink;
    OutputStream stream;
};

struct StandardInput {
    StandardInput() : source(STDIN_FILENO), stream(&source) {}
    SmallBufferSource source;
    InputStream stream;
};

// Made before main runs, and flushed when the process exits normally.
StandardOutput outputOnOne(STDOUT_FILENO);
StandardOutput outputOnTwo(STDERR_FILENO);
StandardInput inputOnZero;

} // namespace

OutputStream& standardOutput() { return outputOnOne.stream; }
OutputStream& standardError() { return outputOnTwo.stream; }
InputStream& standardInput() { return inputOnZero.stream; }
