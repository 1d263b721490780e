#pragma once

#include <functional>
#include <string>
#include <vector>

// What body wrote to standard output (descriptor 1, through the project's
// standard output stream or the C library's).
std::string capturedOutput(const std::function<void()>& body);

// The lines a console shows for the package manager's output: the status
// line and its cursor switches taken out, each line as it stands after its
// last carriage return, blank ones dropped.
std::vector<std::string> consoleLines(std::string output);
