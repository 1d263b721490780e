#pragma once

#include <functional>
#include <string>

// What body wrote to standard output (descriptor 1, through the project's
// standard output stream).
std::string capturedOutput(const std::function<void()>& body);
