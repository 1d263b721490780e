/*
 * Small file and shell helpers for tests. Commands go through popen as one line of shell text, so
 * any path put into one has to pass through shellQuote first, as the directory's own removal does.
 */
#include "tests/support/TestFiles.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

TemporaryDirectory::TemporaryDirectory()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place. When it fails, path_ stays empty and
    // the destructor removes nothing.
    if (mkdtemp(pattern.data()))
        path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    if (!path_.empty())
        runCommand("rm -rf " + shellQuote(path_));
}

bool writeFile(const std::string& path, std::string_view content)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), std::streamsize(content.size()));
    return bool(file);
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // A missing file and an empty one both come back as an empty string.
    text << file.rdbuf();
    return text.str();
}

std::string shellQuote(std::string_view word)
{
    std::string quoted = "'";
    for (char c : word) {
        // A single quote cannot stand inside single quotes, so the word is closed, an escaped
        // quote added and the word reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

CommandResult runCommand(const std::string& commandLine)
{
    CommandResult result {-1, {}};
    FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    int status = pclose(pipe);
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

std::string builtProgram(std::string_view name)
{
    std::string tools = std::string(TEST_BINARY_DIR) + "/tools/" + std::string(name) + "/" + std::string(name);
    if (std::ifstream(tools))
        return tools;
    return std::string(TEST_BINARY_DIR) + "/startup/" + std::string(name);
}
