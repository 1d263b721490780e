/*
 * Captures what a function prints by pointing descriptor 1 at a temporary file, and reduces
 * console output to the lines a user would finally see.
 */
#include "tests/support/CapturedOutput.h"

#include "base/StandardStreams.h"
#include "tests/support/TestFiles.h"

#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

std::string capturedOutput(const std::function<void()>& body)
{
    TemporaryDirectory dir;
    std::string path = dir / "out";
    // Text buffered earlier must go to the old output, or it would land in the file.
    fflush(stdout);
    standardOutput().flush();
    int saved = dup(1);
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 1);
    close(file);
    body();
    fflush(stdout);
    standardOutput().flush();
    dup2(saved, 1);
    close(saved);
    return readFile(path);
}

std::vector<std::string> consoleLines(std::string output)
{
    // Both cursor sequences are 6 characters long, the count erased.
    for (const char* sequence : {"\033[?25l", "\033[?25h"})
        for (size_t at; (at = output.find(sequence)) != std::string::npos;)
            output.erase(at, 6);
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // Text after the last carriage return overwrites the rest: "10%\r20%" gives "20%".
        size_t lastReturn = line.rfind('\r');
        line = line.substr(lastReturn == std::string::npos ? 0 : lastReturn + 1);
        if (line.find_first_not_of(' ') != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}
