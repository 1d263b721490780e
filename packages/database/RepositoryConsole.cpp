#include "packages/database/Repository.h"

#include "base/StandardStreams.h"

#include <cstdio>
#include <string>

namespace {

constexpr size_t consoleWidth = 79;

} // namespace

void Repository::setStatus(std::string_view text)
{
    if (quiet || text == statusLine)
        return;
    OutputStream& out = standardOutput();
    out << "\033[?25l\r" << text;
    for (size_t i = text.size(); i < statusLine.size(); ++i)
        out.put(' ');
    out << "\r\033[?25h";
    out.flush();
    statusLine = text;
}

void Repository::printMessage(const char* prefix, const char* format, va_list arguments)
{
    if (quiet)
        return;
    // Formatted whole: the cause of a failure comes last, after the names,
    // and a line cut at a fixed length would lose it to a long path.
    va_list again;
    va_copy(again, arguments);
    int length = vsnprintf(nullptr, 0, format, arguments);
    std::string message(length > 0 ? size_t(length) : 0, '\0');
    vsnprintf(message.data(), message.size() + 1, format, again);
    va_end(again);
    OutputStream& out = standardOutput();
    if (!statusLine.empty()) {
        out << "\r" << std::string(consoleWidth, ' ') << "\r";
        out.flush();
    }
    out << prefix << message << "\n";
    if (!statusLine.empty())
        out << statusLine;
    out.flush();
}

void Repository::printError(const char* format, ...)
{
    setStatus("");
    va_list arguments;
    va_start(arguments, format);
    printMessage("ERROR: ", format, arguments);
    va_end(arguments);
}

void Repository::printWarning(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    printMessage("WARNING: ", format, arguments);
    va_end(arguments);
}

void Repository::printInfo(const char* format, ...)
{
    setStatus("");
    va_list arguments;
    va_start(arguments, format);
    printMessage("", format, arguments);
    va_end(arguments);
}

void Repository::holdInfo(std::string subject, std::string line)
{
    heldSubject_ = std::move(subject);
    if (!line.empty())
        held_.push_back(std::move(line));
}

void Repository::printHeld()
{
    for (const auto& line : held_)
        printInfo("%s", line.c_str());
    dropHeld();
}

void Repository::dropHeld()
{
    held_.clear();
    heldSubject_.clear();
}
