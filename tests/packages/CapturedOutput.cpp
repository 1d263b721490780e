#include "tests/packages/CapturedOutput.h"

#include "base/StandardStreams.h"
#include "tests/support/TestFiles.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

std::string capturedOutput(const std::function<void()>& body)
{
    TemporaryDirectory dir;
    std::string path = dir / "out";
    // Text buffered earlier has to leave first, or it would end up in the file.
    fflush(stdout);
    standardOutput().flush();
    int saved = dup(1);
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 1);
    close(file);
    body();
    // Flushed before descriptor 1 is restored, so the body's last output still reaches the file.
    standardOutput().flush();
    dup2(saved, 1);
    close(saved);
    return readFile(path);
}
